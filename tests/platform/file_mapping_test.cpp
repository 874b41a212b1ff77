/*
 * Checks TFileMapping on a ten-byte temporary file: mapping a prefix, mapping the whole file by
 * passing zero, refusing a length past the end, and a read that runs into the end, plus the
 * system's reason for a missing path.
 */
#include "platform/file_mapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// mkstemp fills in the XXXXXX in place, so the returned path names the file just made; callers
// unlink it.
std::string WriteTemp(const std::string& bytes) {
  char path[] = "/tmp/brevant-map-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

TEST(FileMapping, MapsAPrefixOrTheWholeFileButNotMore) {
  const std::string path = WriteTemp("0123456789");
  TFileMapping m;
  ASSERT_TRUE(m.Open(path));
  ASSERT_TRUE(m.Map(4));
  EXPECT_EQ(m.Size(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data()), 4), "0123");
  ASSERT_TRUE(m.Map(0));
  EXPECT_EQ(m.Size(), 10u);
  std::string error;
  EXPECT_FALSE(m.Map(11, &error));
  EXPECT_FALSE(error.empty());
  char buf[8];
  // Eight bytes asked for at offset 8 of a 10-byte file: only the last 2 exist, so 2 comes back.
  EXPECT_EQ(m.ReadAt(8, buf, 8), 2);
  unlink(path.c_str());
}

TEST(FileMapping, MissingFileFailsToOpen) {
  TFileMapping m;
  std::string error;
  EXPECT_FALSE(m.Open("/tmp/brevant-no-such-file", &error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace

/*
 * Checks ProbeRegularFile and TFileSnapshot::Read on POSIX paths. A named pipe, a directory,
 * /dev/null and a missing name are each refused with a kind and a reason in the system's words,
 * and the answer must come without blocking. A regular file is read whole only when its size is
 * within the limit, and any refused read leaves the snapshot empty.
 */
#include "platform/file_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <tuple>

#include "tests/support/subprocess.h"

namespace {

// Whatever is given as an image, the answer comes at once: a named pipe with no writer
// would block a plain open for ever.
TEST(FileSnapshot, RefusesWhatIsNoRegularFileWithoutBlocking) {
  TTempDir tmp;
  const std::string fifo = tmp.File("pipe.dl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = tmp.File("dir.dl");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const struct {
    std::string path;
    TFileRefusal refusal;
    std::string reason;
  } cases[] = {
      {fifo, TFileRefusal::NotRegular, "Not a regular file"},
      {dir, TFileRefusal::NotRegular, "Is a directory"},
      {"/dev/null", TFileRefusal::NotRegular, "Not a regular file"},
      {tmp.File("missing.dl"), TFileRefusal::CannotOpen, "No such file or directory"},
  };
  for (const auto& c : cases) {
    // On a thread of its own, so that a look that blocks fails the test instead of hanging it.
    std::packaged_task<std::tuple<bool, std::string, TFileRefusal, std::string, std::size_t>()>
        task([path = c.path] {
          std::string probeReason, readReason;
          const bool usable = ProbeRegularFile(path, &probeReason);
          TFileSnapshot snapshot;
          const TFileRefusal refusal = snapshot.Read(path, 1 << 20, &readReason);
          return std::make_tuple(usable, probeReason, refusal, readReason, snapshot.Size());
        });
    auto probe = task.get_future();
    // Detached, the thread may outlive this iteration if the look blocks; the task owns its own
    // copy of the path, so nothing it uses goes out of scope.
    std::thread(std::move(task)).detach();
    // Five seconds is the cap on the look; past it the test fails instead of waiting on a pipe
    // with no writer.
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.path;
    const auto [usable, probeReason, refusal, readReason, size] = probe.get();
    EXPECT_FALSE(usable) << c.path;
    EXPECT_EQ(probeReason, c.reason) << c.path;
    EXPECT_EQ(refusal, c.refusal) << c.path;
    EXPECT_EQ(readReason, c.reason) << c.path;
    EXPECT_EQ(size, 0u) << c.path;
  }
}

TEST(FileSnapshot, TakesAWholeFileUpToTheLimit) {
  TTempDir tmp;
  const std::string path = tmp.File("image.bin");
  std::ofstream(path, std::ios::binary) << std::string("0123456789");
  TFileSnapshot snapshot;
  // A limit of 10 equals the file's 10 bytes and is accepted; the limit of 9 below is one short
  // and refused.
  ASSERT_EQ(snapshot.Read(path, 10), TFileRefusal::None);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(snapshot.Data()), snapshot.Size()),
            "0123456789");
  std::string reason;
  EXPECT_EQ(snapshot.Read(path, 9, &reason), TFileRefusal::TooLarge);
  // The refused read empties a snapshot that still held the ten bytes, and its reason quotes the
  // file's size.
  EXPECT_EQ(snapshot.Size(), 0u);
  EXPECT_NE(reason.find("10 bytes"), std::string::npos) << reason;
  // The probe takes no limit, so the same file still passes it.
  EXPECT_TRUE(ProbeRegularFile(path, &reason));
}

}  // namespace

/*
 * Checks SplitImage and the header encoders it relies on. Each split test writes a generated image
 * into a temporary directory, creates a TWorkDir under it and runs SplitImage with a
 * TRecordingHost, which records failure texts, failure kinds and progress calls. The resulting
 * tree is then compared file by file against the image and against ExpectedImageHeader and
 * ExpectedPartitionHeader. The HeaderRecords tests feed hand-built records to EncodeImageHeader
 * and EncodePartitionHeader and compare the bytes as hex strings, so a mismatch prints both sides
 * readably.
 */
#include "zmdownload/image_split.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/work_dir.h"
#include "tests/support/subprocess.h"
#include "tests/zmdownload/split_fixture.h"

namespace {

namespace fs = std::filesystem;

// Names of the entries directly inside `dir`; the error_code overload makes a missing directory
// give an empty set instead of throwing.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename());
  return names;
}

// Two lowercase hex digits and a space per byte; `b` holds those three characters plus the
// terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x ", v);
    s += b;
  }
  return s;
}

struct TSplitCase {
  const char* name;
  std::size_t size;
  int partitions;
  uint32_t lastSize;
};

TEST(SplitImage, CutsEverySizeIntoPartitionsWithHeaders) {
  // Sizes sit around the 65,536-byte partition boundary. A size that is an exact multiple gets one
  // extra, empty partition, so 65,536 bytes give 2 partitions and 131,072 give 3. The largest
  // case, 254 partitions with 65,535 bytes in the last, makes kMaxImageSize 253 × 65,536 + 65,535
  // = 16,646,143 bytes.
  const TSplitCase cases[] = {
      {"empty input: one empty partition", 0, 1, 0},
      {"one byte", 1, 1, 1},
      {"exactly one partition: an empty one follows", 65536, 2, 0},
      {"one byte over a partition", 65537, 2, 1},
      {"exactly two partitions: an empty third", 131072, 3, 0},
      {"more than fifteen partitions", 16 * 65536 + 100, 17, 100},
      {"the largest image: 254 partitions", static_cast<std::size_t>(kMaxImageSize), 254, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir temp;
    // The seed is the size, so each case's contents differ.
    const std::vector<uint8_t> image = MakeImage(c.size, static_cast<uint32_t>(c.size));
    const std::string input = temp.File("image.bin");
    WriteFile(input, image);
    TWorkDir dir;
    ASSERT_TRUE(dir.Create(nullptr, temp.Path()));
    TRecordingHost host;

    ASSERT_EQ(SplitImage(input, dir, host), SplitOk);
    EXPECT_TRUE(host.fails.empty());

    // Path() ends in a separator, so names are appended to it directly.
    const std::string root = dir.Path();
    EXPECT_EQ(Entries(root), (std::set<std::string>{"0", "0.hdr"}));
    // Each partition adds one .dat and one .hdr file inside "0", hence twice the partition count.
    EXPECT_EQ(Entries(root + "0").size(), static_cast<std::size_t>(2 * c.partitions));
    const auto imageHeader = ReadFile(root + "0.hdr");
    ASSERT_TRUE(imageHeader);
    EXPECT_EQ(Hex(*imageHeader), Hex(ExpectedImageHeader(c.partitions)));

    for (int i = 0; i < c.partitions; ++i) {
      SCOPED_TRACE("partition " + std::to_string(i));
      // Partition i covers bytes from i × 65,536 up to the smaller of (i + 1) × 65,536 and the
      // image size. For 65,537 bytes, partition 1 is the range 65,536 to 65,537, one byte. For an
      // exact multiple the last begin equals the image size, so its range is empty.
      const std::size_t begin = static_cast<std::size_t>(i) * 65536;
      const std::size_t end = std::min(begin + 65536, image.size());
      const uint32_t size = static_cast<uint32_t>(end - begin);
      if (i == c.partitions - 1) {
        EXPECT_EQ(size, c.lastSize);
      }
      const auto data = ReadFile(root + "0/" + std::to_string(i) + ".dat");
      ASSERT_TRUE(data);
      EXPECT_TRUE(
          std::equal(data->begin(), data->end(), image.begin() + begin, image.begin() + end) &&
          data->size() == size);
      const auto header = ReadFile(root + "0/" + std::to_string(i) + ".hdr");
      ASSERT_TRUE(header);
      EXPECT_EQ(Hex(*header), Hex(ExpectedPartitionHeader(i, size)));
    }

    // "Open File" follows the partition index, then shows full; "Download progress"
    // restarts with the partition count as its maximum.
    std::vector<TRecordingHost::TProgress> want;
    // One progress call per partition, then two more, so n partitions record n + 2 calls.
    for (int i = 0; i < c.partitions; ++i) want.push_back({0, i, -1, ""});
    want.push_back({0, 15, -1, ""});
    want.push_back({1, 0, c.partitions, ""});
    EXPECT_EQ(host.progress, want);
  }
}

// The first size is one byte past the largest accepted image; the second, 300 full partitions, is
// far past it.
TEST(SplitImage, RefusesAnImageTooLargeForThe8BitPartitionFieldsBeforeWritingAnything) {
  // 254 full partitions would need a 255th, empty one whose load address wraps.
  for (uint64_t size : {kMaxImageSize + 1, uint64_t{300} * 65536}) {
    SCOPED_TRACE(size);
    TTempDir temp;
    const std::string input = temp.File("big.bin");
    WriteFile(input, {});
    // truncate sets the file's length without the test writing its bytes, so a 300-partition input
    // costs no data writes here.
    ASSERT_EQ(truncate(input.c_str(), static_cast<off_t>(size)), 0);
    TWorkDir dir;
    ASSERT_TRUE(dir.Create(nullptr, temp.Path()));
    TRecordingHost host;

    EXPECT_EQ(SplitImage(input, dir, host), SplitFailed);
    EXPECT_EQ(host.fails, std::vector<std::string>{"Image too large: 16,646,143 bytes at most"});
    EXPECT_EQ(host.kinds, std::vector<TFailureKind>{TFailureKind::WrongImage});
    // The refusal comes before any output: the work directory stays empty and no progress is
    // reported.
    EXPECT_TRUE(Entries(dir.Path()).empty());
    EXPECT_TRUE(host.progress.empty());
  }
}

// Each planted case splits a 65,537-byte image into two partitions. The surviving files show the
// order of writing: a partition's data file before its header, partitions in index order, and the
// image header after every partition. The planted directory itself appears among the entries it
// was planted in.
TEST(SplitImage, ReportsEachFileThatCannotBeMadeAndKeepsWhatCameBefore) {
  // A directory planted under a work file's name makes that file impossible to create.
  struct {
    const char* name;
    const char* planted;  // relative to the work directory; empty: none
    bool missingInput;
    std::string wantFail;
    std::set<std::string> wantInImageDir;
  } cases[] = {
      {"missing input", "", true, "", {}},
      {"partition data file",
       "0/1.dat",
       false,
       "Could not create partition data file.",
       {"0.dat", "0.hdr", "1.dat"}},
      {"partition header file",
       "0/1.hdr",
       false,
       "Could not create partition header file.",
       {"0.dat", "0.hdr", "1.dat", "1.hdr"}},
      {"image header file",
       "0.hdr",
       false,
       "Could not create image header file.",
       {"0.dat", "0.hdr", "1.dat", "1.hdr"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir temp;
    std::string input = temp.File("image.bin");
    if (c.missingInput) {
      input = temp.File("no such image.bin");
    } else {
      WriteFile(input, MakeImage(65537));
    }
    TWorkDir dir;
    ASSERT_TRUE(dir.Create(nullptr, temp.Path()));
    // The image directory is made beforehand so a directory can be planted inside it.
    ASSERT_TRUE(dir.MakeDir("0"));
    if (*c.planted) {
      ASSERT_EQ(mkdir((dir.Path() + c.planted).c_str(), 0700), 0);
    }
    TRecordingHost host;

    EXPECT_EQ(SplitImage(input, dir, host), SplitFailed);
    const std::string want =
        c.missingInput ? "Could not open the input file " + input + "." : c.wantFail;
    EXPECT_EQ(host.fails, std::vector<std::string>{want});
    // An image that cannot be read is the image's fault; a work file is the work space's.
    EXPECT_EQ(host.kinds, std::vector<TFailureKind>{c.missingInput ? TFailureKind::ImageBroken
                                                                    : TFailureKind::WorkSpace});
    if (!c.missingInput) {
      EXPECT_EQ(Entries(dir.Path() + "0"), c.wantInImageDir);
    }
    // A failed split leaves the work directory itself in place.
    EXPECT_TRUE(dir.Exists());
  }
}

// A six-partition image (5 × 65,536 + 10 bytes). With terminateAfter at 2, partitions 0 and 1 are
// written in full, then the split returns SplitAborted: no failure text, no image header file and
// only two progress calls.
TEST(SplitImage, StopsBetweenPartitionsWhenTheSessionTerminates) {
  TTempDir temp;
  const std::string input = temp.File("image.bin");
  WriteFile(input, MakeImage(5 * 65536 + 10));
  TWorkDir dir;
  ASSERT_TRUE(dir.Create(nullptr, temp.Path()));
  TRecordingHost host;
  host.terminateAfter = 2;  // raised after partitions 0 and 1 have started

  EXPECT_EQ(SplitImage(input, dir, host), SplitAborted);
  EXPECT_TRUE(host.fails.empty());
  EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"0"});
  EXPECT_EQ(Entries(dir.Path() + "0"), (std::set<std::string>{"0.dat", "0.hdr", "1.dat", "1.hdr"}));
  EXPECT_EQ(host.progress.size(), 2u);
}

TEST(HeaderRecords, ImageHeaderLayout) {
  static const uint8_t kExtra[] = {0xA1, 0xB2, 0xC3};
  struct {
    const char* name;
    TImageHeader_t record;
    const char* recordName;
    std::vector<uint8_t> want;
  } cases[] = {
      {"the split's header",
       {0, 1, 1, 1, 2},
       "f",
       {0x11, 0, 0, 0, 1, 1, 1, 2, 0x01, 'f', 0, 0, 0, 0}},
      {"odd length gets a space; flags and trailer",
       {0x1234, 7, 8, 9, 200, 1, 0, {}, 1, 0, nullptr, 0xBEEF},
       "ab",
       {0x11, 0, 0x12, 0x34, 7, 8, 9, 200, 0x23, 'a', 'b', ' ', 0x00, 0x80, 0xBE, 0xEF}},
      {"extra data, length low byte first",
       {1, 0, 0, 0, 1, 0, 0, {}, 0, 3, kExtra, 0x0102},
       "xy",
       {0x11, 0, 0, 1, 0, 0, 0, 1, 0x02, 'x', 'y', 0x03, 0x00, 0xA1, 0xB2, 0xC3, 0x01, 0x02}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name and its length are filled in from recordName after the aggregate initialisation;
    // the name array's size bounds what memcpy may copy.
    c.record.NameLength = static_cast<uint8_t>(std::strlen(c.recordName));
    std::memcpy(c.record.Name, c.recordName, c.record.NameLength);
    uint8_t buffer[kHeaderBufferSize];
    const int n = EncodeImageHeader(c.record, buffer);
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    // Every encoded image header has an even length, which is why the second case's odd total gets
    // a space after the name.
    EXPECT_EQ(n % 2, 0);
    EXPECT_EQ(Hex({buffer, buffer + n}), Hex(c.want));
  }

  // A name that would need a 32nd character, or a record that does not fit the buffer.
  uint8_t buffer[kHeaderBufferSize];
  TImageHeader_t tooLongName;
  tooLongName.NameLength = 31;
  tooLongName.ExtraLength = 1;  // 9 + 31 + 1 is odd: the space would make the name 32 long
  tooLongName.Extra = kExtra;
  EXPECT_EQ(EncodeImageHeader(tooLongName, buffer), 0);
  tooLongName.ExtraLength = 2;
  // With two extra bytes the total is already even, so no space is added and the 31-character name
  // encodes to 46 bytes.
  EXPECT_EQ(EncodeImageHeader(tooLongName, buffer), 46);
  TImageHeader_t small;
  small.NameLength = 1;
  // A one-character name with no extra data needs 14 bytes, as the first case shows, so a 13-byte
  // buffer makes the encoder return 0.
  EXPECT_EQ(EncodeImageHeader(small, std::span<uint8_t>(buffer, 13)), 0);
}

// Partition records encode to 19 bytes, or 26 with the extension; the second case shows that
// oversized values are cut to their fields instead of being refused.
TEST(HeaderRecords, PartitionHeaderLayout) {
  struct {
    const char* name;
    TPartitionHeader_t record;
    std::vector<uint8_t> want;
  } cases[] = {
      {"plain, sizes and address high byte first",
       {3, 0, 0, 0, 0, 0x12345, 0x50000, 0, 0, 0x2345, 1, 0},
       {0x22, 3, 0x00, 0x01, 0x23, 0x45, 0x05, 0x00, 0x00, 0, 0, 0, 0, 0x23, 0x45, 0x00, 0x01, 0x00,
        0x00}},
      {"flags keep bit 0 of each and the nibble's low four bits; 24-bit fields cut",
       {255, 0x1A, 0, 0x03, 0x02, 0xFF123456, 0x01FF0000, 0xA1B2C3D4, 0, 0xFFFF, 2, 0x0708},
       {0x22, 255, 0xA4, 0x12, 0x34, 0x56, 0xFF, 0x00, 0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xFF, 0xFF,
        0x00, 0x02, 0x07, 0x08}},
      {"extension: size and G again, 26 bytes",
       {1, 0, 1, 0, 1, 0x10, 0x30000, 0, 0x01020304, 0x10, 1, 0},
       {0x22, 1, 0x0A, 0, 0, 0x10, 0x03, 0,    0,    0,    0,    0,    0,
        0,    0, 0x10, 1, 2, 3,    4,    0x00, 0x10, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[kHeaderBufferSize];
    const int n = EncodePartitionHeader(c.record, buffer);
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    EXPECT_EQ(Hex({buffer, buffer + n}), Hex(c.want));
  }
}

TEST(HeaderRecords, SwapBytesReversesTheBytes) {
  // Each value comes back with its bytes in reverse order, so swapping twice restores it.
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes16(0x00FF), 0xFF00);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes32(0xFF000001u), 0x010000FFu);
}

}  // namespace

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "session/failure.h"
#include "session/image_facts.h"

class TWorkDir;

// A ".bin" image travels to the box in partitions of 64 KiB, each announced by a partition
// header; an image header tells the box how many there are. The split writes them as work
// files that the request dialogue sends when the box asks.

inline constexpr uint32_t kPartitionSize = 0x10000;
inline constexpr uint32_t kFirstLoadAddress = 0x20000;
inline constexpr uint32_t kLoadAddressStep = 0x10000;
// The 24-bit load address reaches partition 253 (0xFF0000) at most, so an image has at most
// 254 partitions. A file of exactly k x 64 KiB gets one more, empty partition, so the
// largest image is one byte short of 254 full partitions.
inline constexpr int kMaxPartitions = 254;
inline constexpr uint64_t kMaxImageSize = uint64_t{kMaxPartitions} * kPartitionSize - 1;
inline constexpr const char* kImageTooLargeText = "Image too large: 16,646,143 bytes at most";

inline constexpr int kSplitImageNumber = 0;
inline constexpr int kOpenFileProgressMax = 15;  // the "Open File" bar when the split is done
inline constexpr std::size_t kHeaderBufferSize = 1024;
inline constexpr int kPartitionHeaderLength = 19;  // without the extension

// Image header record (tag 0x11), numbers in host order.
struct TImageHeader_t {
  uint16_t ImageNumber = 0;
  uint8_t Byte4 = 0;
  uint8_t Byte5 = 0;
  uint8_t Byte6 = 0;
  uint8_t PartitionCount = 0;
  uint8_t NameFlag = 0;    // bit 0 used
  uint8_t NameLength = 0;  // 0..31
  uint8_t Name[32] = {};
  uint8_t ExtraFlag = 0;     // bit 0 used
  uint16_t ExtraLength = 0;  // 0..0x7FFF
  const uint8_t* Extra = nullptr;
  uint16_t Trailer = 0;
};

// Partition header record (tag 0x22), numbers in host order.
struct TPartitionHeader_t {
  uint8_t Index = 0;
  uint8_t Nibble = 0;        // only its low four bits reach the flags byte
  uint8_t Extension = 0;     // bit 0 used
  uint8_t FlagD = 0;         // bit 0 used
  uint8_t FlagE = 0;         // bit 0 used
  uint32_t Size = 0;         // 24 bits written
  uint32_t LoadAddress = 0;  // 24 bits written
  uint32_t FieldF = 0;
  uint32_t FieldG = 0;  // extension only
  uint16_t Size16 = 0;
  uint16_t Field15 = 0;
  uint16_t TrailerH = 0;
};

uint16_t SwapBytes16(uint16_t value);
uint32_t SwapBytes32(uint32_t value);

// Write the record into `buffer` and return its length. A name of odd total length gets a
// space appended (in the record too), so the record length is always even. 0 when the
// record cannot be encoded (name or extra data too long for its field or for the buffer).
int EncodeImageHeader(TImageHeader_t& record, std::span<uint8_t> buffer);
int EncodePartitionHeader(const TPartitionHeader_t& record, std::span<uint8_t> buffer);

// Work file names, relative to the work directory.
std::string ImageHeaderName(int image);                 // "0.hdr"
std::string ImageDirName(int image);                    // "0"
std::string PartitionHeaderName(int image, int index);  // "0/3.hdr"
std::string PartitionDataName(int image, int index);    // "0/3.dat"

// What the split needs from its session.
class TSplitHost {
 public:
  virtual ~TSplitHost() = default;
  virtual void Fail(const std::string& text, TFailureKind kind) = 0;
  virtual void SetProgress(int channel, int32_t pos, int32_t max, const std::string& title) = 0;
  virtual bool TerminateRequested() const = 0;
};

enum : int {
  SplitOk = 0,
  SplitFailed = 1,   // the host has been given the message
  SplitAborted = 2,  // the session is terminating; nothing more was written
};

// The records the split writes: the image header of an image of `count` partitions, and the
// header of partition `index` holding `size` bytes.
TImageHeader_t SplitImageHeader(int count);
TPartitionHeader_t SplitPartitionHeader(int index, uint32_t size);
// The partitions an image of `imageSize` bytes is cut into: full ones, then a shorter last
// one (empty when the image fills its last partition).
std::vector<uint32_t> PartitionSizes(uint64_t imageSize);

// What a clean download of the image puts on the line each way, the box asking as the box
// emulator does (image 0, then each partition in order), every request and every answer one
// ZModem file with the sender's own frame policy. The time left of a download and
// brevant-cli --info both come from it.
TLineBytes BinDownloadLineBytes(const uint8_t* image, uint64_t size);

// Cuts the file at `path` into the work directory (creating the directory when it does not
// exist yet): image header "0.hdr", and "0/i.hdr" and "0/i.dat" per partition. Moves the
// "Open File" bar (channel 0) per partition and restarts channel 1 at the partition count.
// With `lineBytes`, also estimates what the download of the image puts on the line.
int SplitImage(const std::string& path, TWorkDir& workDir, TSplitHost& host,
               TLineBytes* lineBytes = nullptr);

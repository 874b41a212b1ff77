#pragma once

// What a box knows of the image it expects, the requests it writes and the checks it makes on
// what the tool sends: shared by the forgiving boxes and the strict ones. Nothing here speaks
// the datagram link or ZModem.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"

// Appends a big-endian number, as the DSM-CC messages and the work-file records carry them.
void PutBe(std::vector<uint8_t>& out, uint32_t v, int width);

// CRC-16/ARC and CRC-32/MPEG-2, bit by bit, unlike the tool's tables.
uint16_t ArcCrc(const uint8_t* p, std::size_t n);
uint32_t Mpeg2Crc(const uint8_t* p, std::size_t n);

// ---- ".dl" ----

struct TBoxModule {
  uint16_t id = 0;
  uint16_t attrWord = 0;
  uint32_t size = 0;
  uint16_t version = 0;
  uint16_t infoWord = 0;
  uint16_t infoByteWord = 0;
  uint16_t transferFlag = 0;
  uint32_t infoLong1 = 0, infoLong2 = 0, transferSize = 0, infoLong3 = 0;
  std::vector<uint8_t> sent;  // the bytes the tool must deliver
};

struct TBoxImage {
  uint32_t idValue = 0;
  uint16_t idWords[4] = {};
  std::string name;
  std::vector<TBoxModule> modules;
};

// Decodes a ".dl" file with a reading of its own; false with the reason when it is broken.
bool LoadDlImage(const std::string& path, TBoxImage& image, std::string& why);

// What the box asks for in its DownloadInfoRequest.
struct TDlRequestPlan {
  uint32_t bufferSize = 0x10000;
  uint16_t maximumBlockSize = 0;
  bool hardwareDescriptor = true;
};

std::vector<uint8_t> DlInfoRequest(const TDlRequestPlan& plan);
std::vector<uint8_t> DlDataRequest(uint32_t downloadId, uint8_t reason, uint16_t module,
                                   uint16_t block);

// The blockSize and windowSize the tool must derive from the request.
void DlExpectedWindow(const TDlRequestPlan& plan, uint16_t& blockSize, uint8_t& windowSize);

// What the DownloadInfoResponse told the box; from then on it knows nothing else.
struct TDlResponseFacts {
  uint32_t downloadId = 0;
  uint16_t blockSize = 0;
  uint8_t windowSize = 0;
  std::vector<uint32_t> sizes;    // bytes to receive per module
  std::vector<uint8_t> versions;  // moduleVersion per module
};

// Whether the response arrived as it was sent: its length agrees with its messageLength and
// its CRC-16 holds. Judged without the image.
bool DlResponseIntact(const uint8_t* m, uint32_t length);
// Empty when the response describes the image as the request asked; otherwise what differs.
// Fills `facts` as far as it got.
std::string CheckDlResponse(const uint8_t* m, uint32_t length, const TBoxImage& image,
                            const TDlRequestPlan& plan, TDlResponseFacts& facts);

// A block as the tool numbers it, and how far into its module it starts.
struct TDlBlockCursor {
  uint16_t module = 0;
  uint16_t block = 0;
  uint32_t offset = 0;
};
// The block at `at`, as the tool cuts the modules the response announced; advances `at`.
// False when no block is left.
bool NextDlBlock(const TDlResponseFacts& facts, TDlBlockCursor& at, TDlBlockCursor& block,
                 uint32_t& length);
// Where the tool starts when a request names `module` and `block`.
TDlBlockCursor DlBlockAt(const TDlResponseFacts& facts, uint16_t module, uint16_t block);

enum class TDlBlockCheck {
  Taken,      // intact and the block wanted: its data are at offset 18
  Damaged,    // the CRC-32 fails or the message is too short
  Elsewhere,  // an intact block other than the one wanted
  Wrong,      // an intact block the tool got wrong
};
TDlBlockCheck CheckDlBlock(const uint8_t* m, uint32_t length, const TDlResponseFacts& facts,
                           const TDlBlockCursor& want, uint32_t expected, std::string& why);

// ---- ".bin" ----

constexpr uint32_t kBinPartition = 0x10000;

// The split always ends with a partition that is not full, possibly an empty one.
int BinPartitionCount(std::size_t imageSize);
uint32_t BinPartitionSize(std::size_t imageSize, int index);

// Empty when the record is as the split writes it for this image; otherwise what differs.
std::string CheckBinImageHeader(const uint8_t* p, uint32_t n, int partitions);
std::string CheckBinPartitionHeader(const uint8_t* p, uint32_t n, int index, uint32_t size);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// ---- verdicts ----

// The one line on standard output that says how a box ended; returns `status`.
int DlVerdict(int status, const std::string& text);
int BinVerdict(int status, const std::string& text);

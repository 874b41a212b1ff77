#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsmcc/dl_image.h"
#include "dsmcc/sdl_link.h"

// Results of the message layer. The link's results (272..275) pass through unchanged.
enum : int {
  DsmccOk = 0,
  DsmccBadProtocol = 80,        // protocolDiscriminator is not 0x11
  DsmccBadType = 81,            // dsmccType is not 0x03
  DsmccBadAdaptation = 82,      // adaptationLength is not a multiple of 4
  DsmccInvalidRequest = 83,     // wrong messageId, downloadId, downloadReason or module
  DsmccNoHardware = 87,         // warning: no hardware descriptor; the request is complete
  DsmccBadCrc = 88,             // the CRC-16 trailer of a DownloadInfoRequest does not match
  DsmccBlockSizeTooSmall = 89,  // the box's block size leaves no room for block data
  DsmccBlockSizeTooLarge = 90,  // the box's block size overflows a block's messageLength
};

inline constexpr uint16_t kInfoRequestId = 0x1001;
inline constexpr uint16_t kInfoResponseId = 0x1002;
inline constexpr uint16_t kDataBlockId = 0x1003;
inline constexpr uint8_t kProtocolDiscriminator = 0x11;
inline constexpr uint8_t kDsmccType = 0x03;
inline constexpr uint8_t kHardwareDescriptor = 0x01;
inline constexpr std::size_t kMessageBufferSize = 131072;
inline constexpr int kMessageByteTimeout = 100;         // ms, every wait after the header
inline constexpr int kInfoRequestNoLimit = 2147483647;  // ms: "wait for the box"
inline constexpr uint32_t kDownloadWindowMs = 180000;
inline constexpr uint32_t kDownloadScenarioMs = 3600000;
inline constexpr std::size_t kDataBlockOverhead = 22;  // header, block header, CRC-32
// A DownloadDataRequest without adaptation header: header, downloadId, moduleId, blockNumber,
// downloadReason.
inline constexpr uint32_t kDataRequestLength = 17;
// A block's messageLength (its data and 10 more bytes) is a 16-bit number: blockSize - 4 data
// bytes fit up to this block size.
inline constexpr uint16_t kLargestBlockSize = 0xFFFF - 10 + 4;

// CRC-32/MPEG-2 (0x04C11DB7, most significant bit first, no final xor).
uint32_t crc32(const uint8_t* data, std::size_t length, uint32_t crc);

struct TDsmccHeader_t {
  uint8_t protocolDiscriminator = kProtocolDiscriminator;
  uint8_t dsmccType = kDsmccType;
  uint16_t messageId = 0;
  uint32_t transactionId = 0;  // the downloadId in DownloadDataRequest and DownloadDataBlock
  uint8_t adaptationLength = 0;
  uint16_t messageLength = 0;
  uint8_t adaptationType = 0;
  // The adaptationLength - 1 bytes after adaptationType (null: written as zeros).
  const uint8_t* adaptationBytes = nullptr;
};

struct TInfoRequest_t {
  TDsmccHeader_t header;
  uint32_t bufferSize = 0;
  uint16_t maximumBlockSize = 0;
};

struct TDataRequest_t {
  TDsmccHeader_t header;
  uint16_t moduleId = 0;
  uint16_t blockNumber = 0;
  uint8_t downloadReason = 0;
};

struct TInfoResponseModule_t {
  uint16_t moduleId = 0;
  uint32_t moduleSize = 0;
  uint8_t moduleVersion = 0;
  uint16_t infoWord = 0;
  uint8_t infoByte = 0;  // low byte of infoByteWord
  uint8_t reserved = 0;  // no image field feeds it
  uint8_t attrByte = 0;  // low byte of attrWord
  uint8_t transferFlag = 0;
  uint32_t infoLong1 = 0;
  uint32_t infoLong2 = 0;
  uint32_t transferSize = 0;
  uint32_t infoLong3 = 0;
};

struct TInfoResponse_t {
  TDsmccHeader_t header;
  uint32_t downloadId = 0;
  uint16_t blockSize = 0;
  uint8_t windowSize = 0;
  uint8_t ackPeriod = 0;
  uint32_t tCDownloadWindow = 0;
  uint32_t tCDownloadScenario = 0;
  uint16_t numberOfModules = 0;
  TInfoResponseModule_t modules[TDlImage_t::kMaxModules];
  uint32_t idValue = 0;  // low 24 bits are sent
  uint16_t idWords[4] = {};
  uint8_t privateBytes[3] = {1, 0, 0};
  uint8_t nameLength = 0;
  uint8_t name[TDlImage_t::kMaxNameLength] = {};
};

// Writes bytes 0..7 and 9..11 (and the adaptation header); byte 8 keeps what the buffer
// holds. Returns 12 + adaptationLength.
std::size_t dsmccEncodeHeader(const TDsmccHeader_t& header, uint8_t* buffer);

// Checks in this order: adaptationLength, the CRC-16 trailer (when asked), protocol
// discriminator, dsmccType. `size` is how many bytes of `buffer` may be read; a message
// whose trailer lies beyond them fails the CRC check.
int dsmccDecodeHeader(TDsmccHeader_t& header, const uint8_t* buffer, std::size_t size,
                      bool checkCrc);
int dsmccDecodeInfoRequest(TInfoRequest_t& request, const uint8_t* buffer, std::size_t size);
int dsmccDecodeDataRequest(TDataRequest_t& request, const uint8_t* buffer, std::size_t size);

// The response's block and window sizes for a request: 0, or DsmccBlockSizeTooSmall /
// DsmccBlockSizeTooLarge when a block could carry no data / more than its length can count.
int dsmccDeriveWindow(const TInfoRequest_t& request, uint16_t& blockSize, uint8_t& windowSize);
// Fills everything but the downloadId from the request and the image.
int dsmccFillInfoResponse(const TInfoRequest_t& request, const TDlImage_t& image,
                          TInfoResponse_t& response);
// Returns the length of the encoded DownloadInfoResponse.
std::size_t dsmccEncodeInfoResponse(const TInfoResponse_t& response, uint8_t* buffer);
// Encodes one DownloadDataBlock; returns its length, d + 22.
std::size_t dsmccEncodeDataBlock(uint8_t* buffer, uint32_t downloadId, uint16_t moduleId,
                                 uint8_t moduleVersion, uint16_t blockNumber, const uint8_t* data,
                                 std::size_t length);

// A nonzero downloadId that differs from the previous one handed out in this process.
uint32_t NewDownloadId();

// The message exchange of one session: the link and the one buffer every message is
// received into and built in. Allocated once per session; nothing here allocates later.
class TDsmccEngine {
 public:
  explicit TDsmccEngine(TBytePort& port) : m_Link(port) {}
  TDsmccEngine(const TDsmccEngine&) = delete;
  TDsmccEngine& operator=(const TDsmccEngine&) = delete;

  // headerTimeout 0 waits without limit.
  int dsmccReceiveInfoRequest(TInfoRequest_t& request, int headerTimeout);
  int dsmccReceiveDataRequest(TDataRequest_t& request, int headerTimeout);
  int dsmccSendInfoResponse(const TInfoRequest_t& request, const TDlImage_t& image,
                            TInfoResponse_t& response);

  TSdlLink& Link() { return m_Link; }
  uint8_t* messageBuffer() { return m_MessageBuffer; }
  // The bytes of the last message received.
  uint32_t Received() const { return m_Received; }

 private:
  int Receive(int headerTimeout);

  TSdlLink m_Link;
  uint32_t m_Received = 0;
  uint8_t m_MessageBuffer[kMessageBufferSize] = {};
};

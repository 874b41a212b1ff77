/*
 * Encodes and decodes the DSM-CC download messages exchanged with the box, and runs one session's
 * receive and response steps over a TSdlLink. Requests arrive in the engine's single buffer
 * through Receive and are checked by dsmccDecodeHeader and the request decoders.
 * dsmccSendInfoResponse then derives the block and window sizes, fills the response from the
 * image, and encodes it over that same buffer before transmitting. The DownloadInfoRequest and the
 * response carry a CRC-16 trailer, and each data block carries a CRC-32 trailer. Download ids come
 * from NewDownloadId, with the last one handed out kept in a single atomic for the whole process.
 */
#include "dsmcc/dsmcc_messages.h"

#include <array>
#include <atomic>
#include <cstring>
#include <random>

#include "platform/byte_order.h"

namespace {

// Table for a most-significant-bit-first CRC with polynomial 0x04C11DB7. Entry i is the CRC
// register after shifting the byte i through the top eight bits, so crc32 can handle one byte per
// lookup.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kModuleEntrySize = 32;
constexpr uint8_t kModuleInfoLength = 24;
constexpr uint8_t kModuleInfoTag = 0x80;
constexpr uint8_t kModuleInfoKind = 0x22;
constexpr uint16_t kLargestBlock = 0x4000;
constexpr uint16_t kBlockHeaderBytes = 4;  // of blockSize, not available for block data

std::atomic<uint32_t> g_LastDownloadId{0};

}  // namespace

// The caller supplies the starting value, so a CRC can continue over several calls.
// dsmccEncodeDataBlock starts it at 0xFFFFFFFF.
uint32_t crc32(const uint8_t* data, std::size_t length, uint32_t crc) {
  for (std::size_t i = 0; i < length; ++i)
    crc = (crc << 8) ^ kCrc32Table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

std::size_t dsmccEncodeHeader(const TDsmccHeader_t& header, uint8_t* buffer) {
  buffer[0] = header.protocolDiscriminator;
  buffer[1] = header.dsmccType;
  PutBig16(buffer + 2, header.messageId);
  PutBig32(buffer + 4, header.transactionId);
  buffer[9] = header.adaptationLength;
  PutBig16(buffer + 10, header.messageLength);
  // The adaptation header takes adaptationLength bytes after byte 11: one type byte, then
  // adaptationLength - 1 bytes copied from adaptationBytes or zero-filled.
  if (header.adaptationLength > 0) {
    buffer[12] = header.adaptationType;
    const std::size_t rest = header.adaptationLength - 1u;
    if (header.adaptationBytes != nullptr) {
      std::memmove(buffer + 13, header.adaptationBytes, rest);
    } else {
      std::memset(buffer + 13, 0, rest);
    }
  }
  return kHeaderSize + header.adaptationLength;
}

int dsmccDecodeHeader(TDsmccHeader_t& header, const uint8_t* buffer, std::size_t size,
                      bool checkCrc) {
  // A message shorter than its header fails its CRC where it has one.
  if (size < kHeaderSize) return checkCrc ? DsmccBadCrc : DsmccBadProtocol;
  const uint8_t adaptationLength = buffer[9];
  if (adaptationLength % 4 != 0) return DsmccBadAdaptation;
  // Without a CRC check, nothing else ensures the adaptation header lies within the received
  // bytes.
  if (!checkCrc && kHeaderSize + adaptationLength > size) return DsmccBadAdaptation;
  const uint16_t messageLength = GetBig16(buffer + 10);
  if (checkCrc) {
    // messageLength counts the bytes after byte 11, and the CRC trailer is its last two. For
    // example, messageLength 20 makes a 32-byte message: the CRC covers bytes 0..29 and is stored
    // at bytes 30..31.
    const std::size_t covered = messageLength + 10u;
    if (covered + 2 > size || crc16(buffer, covered, 0) != GetBig16(buffer + covered)) {
      return DsmccBadCrc;
    }
  }
  // These are checked after the CRC, so a damaged message reports DsmccBadCrc rather than a
  // misleading protocol or type error.
  if (buffer[0] != kProtocolDiscriminator) return DsmccBadProtocol;
  if (buffer[1] != kDsmccType) return DsmccBadType;
  header.protocolDiscriminator = buffer[0];
  header.dsmccType = buffer[1];
  header.messageId = GetBig16(buffer + 2);
  header.transactionId = GetBig32(buffer + 4);
  header.adaptationLength = adaptationLength;
  header.messageLength = messageLength;
  header.adaptationType = adaptationLength > 0 ? buffer[12] : 0;
  header.adaptationBytes = adaptationLength > 0 ? buffer + 13 : nullptr;
  return DsmccOk;
}

int dsmccDecodeInfoRequest(TInfoRequest_t& request, const uint8_t* buffer, std::size_t size) {
  const int result = dsmccDecodeHeader(request.header, buffer, size, true);
  if (result != DsmccOk) return result;
  if (request.header.messageId != kInfoRequestId) return DsmccInvalidRequest;
  const std::size_t body = kHeaderSize + request.header.adaptationLength;
  // The fixed body is 10 bytes: bufferSize (4), maximumBlockSize (2),
  // compatibilityDescriptorLength (2) and descriptorCount (2).
  if (body + 10 > size) return DsmccBadCrc;
  request.bufferSize = GetBig32(buffer + body);
  request.maximumBlockSize = GetBig16(buffer + body + 4);
  const uint32_t descriptorsLength = GetBig16(buffer + body + 6);
  const uint16_t descriptorCount = GetBig16(buffer + body + 8);
  // Positions are relative to the compatibilityDescriptorLength field.
  const std::size_t base = body + 6;
  bool hardware = false;
  uint32_t p = 4;
  // Each descriptor is a type byte, a length byte and that many bytes. The scan stops at
  // descriptorCount or when p passes descriptorsLength + 4. For example, one descriptor of type
  // 0x01 with length 3 is read at p = 4 and moves p to 9.
  for (uint16_t i = 0; i < descriptorCount && p < descriptorsLength + 4; ++i) {
    // A descriptor whose type and length bytes lie past the received bytes ends the scan, and it
    // is not counted.
    if (base + p + 2 > size) break;
    if (buffer[base + p] == kHardwareDescriptor) hardware = true;
    p += buffer[base + p + 1] + 2u;
  }
  // DsmccNoHardware still leaves bufferSize and maximumBlockSize filled in, so callers may go on
  // with the request.
  return hardware ? DsmccOk : DsmccNoHardware;
}

int dsmccDecodeDataRequest(TDataRequest_t& request, const uint8_t* buffer, std::size_t size) {
  // A request carries no CRC: one that is shorter than its fixed part came damaged, and its
  // missing bytes must not be read from whatever the buffer held before.
  if (size < kHeaderSize + 5) return SdlCorrupted;
  const int result = dsmccDecodeHeader(request.header, buffer, size, false);
  if (result != DsmccOk) return result;
  const std::size_t body = kHeaderSize + request.header.adaptationLength;
  // An adaptation header can push the body past the bytes received, even after the size check
  // above.
  if (body + 5 > size) return SdlCorrupted;
  request.moduleId = GetBig16(buffer + body);
  request.blockNumber = GetBig16(buffer + body + 2);
  request.downloadReason = buffer[body + 4];
  return DsmccOk;
}

int dsmccDeriveWindow(const TInfoRequest_t& request, uint16_t& blockSize, uint8_t& windowSize) {
  // For example, bufferSize 65536 with no maximumBlockSize gives blockSize 16384 and windowSize 4.
  // bufferSize 1000 gives blockSize 1000 and windowSize 1.
  if (request.bufferSize != 0) {
    if (request.maximumBlockSize != 0) {
      blockSize = request.maximumBlockSize;
    } else {
      blockSize = request.bufferSize < kLargestBlock ? static_cast<uint16_t>(request.bufferSize)
                                                     : kLargestBlock;
    }
    // Only the low byte of the quotient fits the field; a window of 0 blocks means 1.
    windowSize = static_cast<uint8_t>(request.bufferSize / blockSize);
    if (windowSize == 0) windowSize = 1;
  } else {
    // With no buffer size, the box holds one block at a time.
    windowSize = 1;
    blockSize = request.maximumBlockSize != 0 ? request.maximumBlockSize : kLargestBlock;
  }
  // A block spends 4 of its bytes on the block header; a smaller one would carry nothing
  // and the module phase would never advance. A larger one than kLargestBlockSize would carry
  // more data than the 16-bit messageLength of its DownloadDataBlock can count.
  if (blockSize <= kBlockHeaderBytes) return DsmccBlockSizeTooSmall;
  return blockSize <= kLargestBlockSize ? DsmccOk : DsmccBlockSizeTooLarge;
}

int dsmccFillInfoResponse(const TInfoRequest_t& request, const TDlImage_t& image,
                          TInfoResponse_t& response) {
  // The reset restores the defaults that nothing below sets: privateBytes {1,0,0}, the reserved
  // bytes, and no adaptation header. On a failed derivation, only blockSize and windowSize hold
  // values.
  response = TInfoResponse_t{};
  const int result = dsmccDeriveWindow(request, response.blockSize, response.windowSize);
  if (result != DsmccOk) return result;
  response.header.messageId = kInfoResponseId;
  // The tool has no transaction of its own; answering with the box's keeps them paired.
  response.header.transactionId = request.header.transactionId;
  // The box acknowledges once per window, so ackPeriod is the window size.
  response.ackPeriod = response.windowSize;
  response.tCDownloadWindow = kDownloadWindowMs;
  response.tCDownloadScenario = kDownloadScenarioMs;
  response.numberOfModules = image.moduleCount;
  for (int i = 0; i < image.moduleCount && i < TDlImage_t::kMaxModules; ++i) {
    const TDlModule_t& m = image.modules[i];
    TInfoResponseModule_t& e = response.modules[i];
    e.moduleId = m.moduleId;
    e.moduleSize = m.moduleSize;
    // The image keeps these fields wider than the wire does; only their low byte is sent.
    e.moduleVersion = static_cast<uint8_t>(m.moduleVersion);
    e.infoWord = m.infoWord;
    e.infoByte = static_cast<uint8_t>(m.infoByteWord);
    e.attrByte = static_cast<uint8_t>(m.attrWord);
    e.transferFlag = static_cast<uint8_t>(m.transferFlag);
    e.infoLong1 = m.infoLong1;
    e.infoLong2 = m.infoLong2;
    e.transferSize = m.transferSize;
    e.infoLong3 = m.infoLong3;
  }
  response.idValue = image.idValue;
  response.idWords[0] = image.idWord1;
  response.idWords[1] = image.idWord2;
  response.idWords[2] = image.idWord3;
  response.idWords[3] = image.idWord4;
  response.nameLength = static_cast<uint8_t>(image.nameLength);
  std::memcpy(response.name, image.imageName, response.nameLength);
  response.header.messageLength =
      static_cast<uint16_t>(39 + kModuleEntrySize * response.numberOfModules + response.nameLength);
  return DsmccOk;
}

std::size_t dsmccEncodeInfoResponse(const TInfoResponse_t& response, uint8_t* buffer) {
  TDsmccHeader_t header = response.header;
  // The response is always sent without an adaptation header, so its body starts at byte 12
  // whatever the request carried.
  header.adaptationLength = 0;
  uint8_t* p = buffer + dsmccEncodeHeader(header, buffer);
  PutBig32(p, response.downloadId);
  PutBig16(p + 4, response.blockSize);
  p[6] = response.windowSize;
  p[7] = response.ackPeriod;
  PutBig32(p + 8, response.tCDownloadWindow);
  PutBig32(p + 12, response.tCDownloadScenario);
  PutBig16(p + 16, 0);  // an empty compatibilityDescriptor
  PutBig16(p + 18, response.numberOfModules);
  p += 20;
  for (int i = 0; i < response.numberOfModules && i < TDlImage_t::kMaxModules; ++i) {
    const TInfoResponseModule_t& e = response.modules[i];
    PutBig16(p, e.moduleId);
    PutBig32(p + 2, e.moduleSize);
    p[6] = e.moduleVersion;
    p[7] = kModuleInfoLength;
    p[8] = kModuleInfoTag;
    p[9] = kModuleInfoKind;
    PutBig16(p + 10, e.infoWord);
    p[12] = e.infoByte;
    p[13] = e.reserved;
    p[14] = e.attrByte;
    p[15] = e.transferFlag;
    PutBig32(p + 16, e.infoLong1);
    PutBig32(p + 20, e.infoLong2);
    PutBig32(p + 24, e.transferSize);
    PutBig32(p + 28, e.infoLong3);
    p += kModuleEntrySize;
  }
  // privateDataLength counts the CRC trailer as well.
  PutBig16(p, static_cast<uint16_t>(response.nameLength + 17));
  p[2] = static_cast<uint8_t>(response.idValue >> 16);
  p[3] = static_cast<uint8_t>(response.idValue >> 8);
  p[4] = static_cast<uint8_t>(response.idValue);
  for (int i = 0; i < 4; ++i) PutBig16(p + 5 + 2 * i, response.idWords[i]);
  std::memcpy(p + 13, response.privateBytes, 3);
  p[16] = response.nameLength;
  std::memcpy(p + 17, response.name, response.nameLength);
  p += 17 + response.nameLength;
  const std::size_t length = static_cast<std::size_t>(p - buffer);
  // messageLength comes from the bytes actually written. For example, 2 modules and an 8-byte name
  // give 121 bytes before the CRC, so 121 + 2 - 12 = 111, which matches 39 + 64 + 8.
  PutBig16(buffer + 10, static_cast<uint16_t>(length + 2 - kHeaderSize));
  PutBig16(p, crc16(buffer, length, 0));
  return length + 2;
}

std::size_t dsmccEncodeDataBlock(uint8_t* buffer, uint32_t downloadId, uint16_t moduleId,
                                 uint8_t moduleVersion, uint16_t blockNumber, const uint8_t* data,
                                 std::size_t length) {
  buffer[0] = kProtocolDiscriminator;
  buffer[1] = kDsmccType;
  PutBig16(buffer + 2, kDataBlockId);
  PutBig32(buffer + 4, downloadId);
  // Byte 8 is set to 0xFF here, unlike dsmccEncodeHeader, which leaves the byte 8 already in the
  // buffer.
  buffer[8] = 0xFF;
  buffer[9] = 0;
  // The block header is 6 bytes (moduleId, moduleVersion, a 0xFF byte, blockNumber) and the CRC-32
  // is 4, hence length + 10. For example, 16380 data bytes give messageLength 16390 and 16402
  // bytes in all.
  PutBig16(buffer + 10, static_cast<uint16_t>(length + 10));
  PutBig16(buffer + 12, moduleId);
  buffer[14] = moduleVersion;
  buffer[15] = 0xFF;
  PutBig16(buffer + 16, blockNumber);
  if (length > 0) std::memcpy(buffer + 18, data, length);
  // The CRC-32 covers the 12-byte header, the 6-byte block header and the data.
  PutBig32(buffer + 18 + length, crc32(buffer, 18 + length, 0xFFFFFFFFu));
  return length + kDataBlockOverhead;
}

uint32_t NewDownloadId() {
  // One per thread: sessions that run side by side draw their ids at the same time.
  thread_local std::random_device device;
  // Draws are repeated until the id is nonzero and differs from the last one stored.
  const uint32_t last = g_LastDownloadId.load();
  uint32_t id = 0;
  while (id == 0 || id == last) id = static_cast<uint32_t>(device());
  g_LastDownloadId.store(id);
  return id;
}

int TDsmccEngine::Receive(int headerTimeout) {
  // m_Received goes in as the buffer's capacity, and the link replaces it with the number of bytes
  // it stored.
  m_Received = kMessageBufferSize;
  return m_Link.sdlReceiveData(m_MessageBuffer, m_Received, headerTimeout, kMessageByteTimeout);
}

// Only the bytes the link stored are decoded: the rest of the buffer holds an earlier message.
int TDsmccEngine::dsmccReceiveInfoRequest(TInfoRequest_t& request, int headerTimeout) {
  const int result = Receive(headerTimeout == 0 ? kInfoRequestNoLimit : headerTimeout);
  if (result != SdlOk) return result;
  return dsmccDecodeInfoRequest(request, m_MessageBuffer, m_Received);
}

int TDsmccEngine::dsmccReceiveDataRequest(TDataRequest_t& request, int headerTimeout) {
  const int result = Receive(headerTimeout);
  if (result != SdlOk) return result;
  return dsmccDecodeDataRequest(request, m_MessageBuffer, m_Received);
}

int TDsmccEngine::dsmccSendInfoResponse(const TInfoRequest_t& request, const TDlImage_t& image,
                                        TInfoResponse_t& response) {
  const int result = dsmccFillInfoResponse(request, image, response);
  if (result != DsmccOk) return result;
  // The id is drawn only after the fill succeeds, because the fill resets the whole response.
  response.downloadId = NewDownloadId();
  // Built over the request just received: byte 8 keeps the request's reserved byte.
  const std::size_t length = dsmccEncodeInfoResponse(response, m_MessageBuffer);
  return m_Link.sdlTransmitData(m_MessageBuffer, static_cast<uint32_t>(length),
                                kMessageByteTimeout);
}

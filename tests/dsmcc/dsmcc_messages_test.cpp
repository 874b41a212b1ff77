/*
 * Tests the DSM-CC message layer: the CRC helpers, data block encoding, decoding of
 * DownloadInfoRequest and DownloadDataRequest and the order of their checks, block and window size
 * derivation, the byte layout of the info response, and the engine's receive and send over a
 * scripted port. InfoRequest builds a request byte by byte from a TRequestFields plan, and
 * InBuffer places it at the start of a zeroed kMessageBufferSize buffer, which is what the
 * decoders are given. Hex turns the spaced hex texts of expected messages into bytes. Engine tests
 * script the port before each call: a sender exchange before a receive, and a receiver exchange
 * before a send.
 */
#include "dsmcc/dsmcc_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tests/dsmcc/dsmcc_test_support.h"

namespace {

// A DownloadInfoRequest as a box writes it.
struct TRequestFields {
  // The defaults make a request that decodes as DsmccOk: the "sound" row in ChecksInTheirOrder
  // uses them unchanged.
  uint8_t protocol = 0x11;
  uint8_t type = 0x03;
  uint16_t messageId = 0x1001;
  uint32_t transactionId = 0x80000002;
  uint8_t reserved = 0xFF;
  // Lengths 0, 4 and 8 decode, while 2 is refused with DsmccBadAdaptation.
  uint8_t adaptationLength = 0;
  uint32_t bufferSize = 65536;
  uint16_t maximumBlockSize = 0;
  std::vector<uint8_t> descriptorTypes = {0x01, 0x02};
  // A non-negative value is written as the descriptor count in place of the real number, so
  // descriptors past it can be hidden from the decoder.
  int descriptorCount = -1;  // -1: as many as there are
  // When false, bit 8 of the computed CRC is flipped, which spoils the trailer's high byte.
  bool goodCrc = true;
};

// Layout: a 12-byte header, the adaptation bytes, bufferSize as two 16-bit halves,
// maximumBlockSize, the descriptor list's byte length and count, 11 bytes per descriptor,
// privateDataLength, then a CRC16 over everything before it.
std::vector<uint8_t> InfoRequest(const TRequestFields& s) {
  // Bytes 10 and 11 are messageLength, written as 0 here and filled in once the body is complete.
  std::vector<uint8_t> m = {s.protocol,
                            s.type,
                            static_cast<uint8_t>(s.messageId >> 8),
                            static_cast<uint8_t>(s.messageId),
                            static_cast<uint8_t>(s.transactionId >> 24),
                            static_cast<uint8_t>(s.transactionId >> 16),
                            static_cast<uint8_t>(s.transactionId >> 8),
                            static_cast<uint8_t>(s.transactionId),
                            s.reserved,
                            s.adaptationLength,
                            0,
                            0};
  // The adaptation bytes are 0x01 followed by 0xA0 fill.
  for (int i = 0; i < s.adaptationLength; ++i) m.push_back(i == 0 ? 0x01 : 0xA0);
  auto put16 = [&](uint32_t v) {
    m.push_back(static_cast<uint8_t>(v >> 8));
    m.push_back(static_cast<uint8_t>(v));
  };
  // The high half goes first, so 0x00012345 is written as 00 01 23 45.
  put16(s.bufferSize >> 16);
  put16(s.bufferSize & 0xFFFF);
  put16(s.maximumBlockSize);
  // Each descriptor: type, length 9, specifierType, 3 specifierData, 2 model, 2 version,
  // subDescriptorCount.
  put16(2 + 11 * static_cast<uint32_t>(s.descriptorTypes.size()));
  put16(s.descriptorCount >= 0 ? static_cast<uint32_t>(s.descriptorCount)
                               : s.descriptorTypes.size());
  for (uint8_t t : s.descriptorTypes) {
    for (uint8_t b : {t, uint8_t{9}, uint8_t{1}, uint8_t{0}, uint8_t{0x10}, uint8_t{0x20},
                      uint8_t{0}, uint8_t{7}, uint8_t{0}, uint8_t{1}, uint8_t{0}}) {
      m.push_back(b);
    }
  }
  put16(0);  // privateDataLength
  // messageLength counts everything after the 12-byte header, including the 2 CRC bytes not yet
  // appended. With the defaults: 12 + 6 + 4 + 22 + 2 = 46 bytes so far, so 46 + 2 - 12 = 36.
  const std::size_t messageLength = m.size() + 2 - 12;
  m[10] = static_cast<uint8_t>(messageLength >> 8);
  m[11] = static_cast<uint8_t>(messageLength);
  // The CRC is taken with initial value 0 over every byte, header included.
  const uint16_t crc = crc16(m.data(), m.size(), 0) ^ (s.goodCrc ? 0 : 0x0100);
  put16(crc);
  return m;
}

// The message must fit in kMessageBufferSize. The decoders receive the whole buffer size, not the
// message length.
std::vector<uint8_t> InBuffer(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> buffer(kMessageBufferSize, 0);
  std::copy(message.begin(), message.end(), buffer.begin());
  return buffer;
}

// Spaces are skipped and every other character is read in pairs, so each group must have an even
// number of hex digits.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

TEST(Crc32, Mpeg2CheckValue) {
  const std::string check = "123456789";
  // 0x0376E6E7 is the CRC-32/MPEG-2 check value for "123456789", with initial value 0xFFFFFFFF.
  EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size(), 0xFFFFFFFF),
            0x0376E6E7u);
}

TEST(DataBlock, EncodesTheAbcExampleAndCountsPayloadIntoTheLength) {
  uint8_t buffer[200];
  const uint8_t abc[] = {'a', 'b', 'c'};
  // From the checks below, the arguments are transaction, moduleId, moduleVersion, blockNumber,
  // then the data. The 25 bytes are 18 of header, 3 of data and 4 of CRC32; messageLength 0x0D is
  // 3 + 10.
  const std::size_t length = dsmccEncodeDataBlock(buffer, 1, 0, 1, 0, abc, 3);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length),
            Hex("11 03 10 03 00 00 00 01 FF 00 00 0D 00 00 01 FF 00 00 61 62 63 11 21 8B E1"));

  const std::vector<uint8_t> hundred = Pattern(100);
  // 100 data bytes + 22 of overhead = 122, and messageLength = 100 + 10 = 110.
  EXPECT_EQ(dsmccEncodeDataBlock(buffer, 0xCAFEF00D, 7, 0x42, 513, hundred.data(), 100), 122u);
  EXPECT_EQ(buffer[10] << 8 | buffer[11], 110);
  // Bytes 12-13 hold moduleId, 14 the version, 15 a reserved byte, and 16-17 the block number.
  EXPECT_EQ(buffer[12] << 8 | buffer[13], 7);
  EXPECT_EQ(buffer[14], 0x42);
  EXPECT_EQ(buffer[16] << 8 | buffer[17], 513);
}

TEST(InfoRequest, DecodesTheFieldsWhereverTheAdaptationHeaderPutsThem) {
  // Each adaptation length moves every later field by that many bytes, so the decoder must skip
  // the header by its length.
  for (uint8_t adaptation : {0, 4, 8}) {
    TRequestFields plan;
    plan.adaptationLength = adaptation;
    plan.bufferSize = 0x00012345;
    plan.maximumBlockSize = 0x0400;
    const auto buffer = InBuffer(InfoRequest(plan));
    TInfoRequest_t request;
    ASSERT_EQ(dsmccDecodeInfoRequest(request, buffer.data(), buffer.size()), DsmccOk)
        << +adaptation;
    EXPECT_EQ(request.bufferSize, 0x00012345u);
    EXPECT_EQ(request.maximumBlockSize, 0x0400);
    EXPECT_EQ(request.header.transactionId, 0x80000002u);
    EXPECT_EQ(request.header.adaptationLength, adaptation);
    EXPECT_EQ(request.header.messageId, 0x1001);
  }
}

// The checks come in a fixed order; each row breaks one or two things at once.
TEST(InfoRequest, ChecksInTheirOrder) {
  struct {
    const char* name;
    TRequestFields plan;
    int result;
  } cases[] = {
      {"sound", {}, DsmccOk},
      {"adaptationLength 2", {.adaptationLength = 2}, DsmccBadAdaptation},
      {"adaptationLength 2 and a bad CRC",
       {.adaptationLength = 2, .goodCrc = false},
       DsmccBadAdaptation},
      {"bad CRC", {.goodCrc = false}, DsmccBadCrc},
      {"bad CRC and a wrong protocol", {.protocol = 0x12, .goodCrc = false}, DsmccBadCrc},
      {"wrong protocol", {.protocol = 0x12}, DsmccBadProtocol},
      {"wrong protocol and type", {.protocol = 0x12, .type = 0x04}, DsmccBadProtocol},
      {"wrong type", {.type = 0x04}, DsmccBadType},
      {"messageId of a response", {.messageId = 0x1002}, DsmccInvalidRequest},
      {"software descriptor only", {.descriptorTypes = {0x02}}, DsmccNoHardware},
      {"hardware descriptor second", {.descriptorTypes = {0x02, 0x01}}, DsmccOk},
      {"hardware descriptor beyond descriptorCount",
       {.descriptorTypes = {0x02, 0x01}, .descriptorCount = 1},
       DsmccNoHardware},
      {"no descriptors", {.descriptorTypes = {}}, DsmccNoHardware},
  };
  for (const auto& c : cases) {
    const auto buffer = InBuffer(InfoRequest(c.plan));
    TInfoRequest_t request;
    EXPECT_EQ(dsmccDecodeInfoRequest(request, buffer.data(), buffer.size()), c.result) << c.name;
    // Even when the descriptor check fails, bufferSize has already been decoded, so the fields
    // before the descriptors are filled first.
    if (c.result == DsmccNoHardware) {
      EXPECT_EQ(request.bufferSize, 65536u) << c.name;
    }
  }
}

TEST(InfoRequest, EveryFlippedBitBeforeTheTrailerFailsTheCrcFirst) {
  TRequestFields plan;
  plan.protocol = 0x12;  // would give 80 if the CRC were not checked first
  const std::vector<uint8_t> sound = InfoRequest(plan);
  // The condition byte + 2 < size leaves out the two CRC bytes themselves.
  for (std::size_t byte = 0; byte + 2 < sound.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> flipped = sound;
      flipped[byte] ^= static_cast<uint8_t>(1 << bit);
      const auto buffer = InBuffer(flipped);
      TInfoRequest_t request;
      // Only the low bits of adaptationLength are looked at before the CRC.
      const int expected = byte == 9 && bit < 2 ? DsmccBadAdaptation : DsmccBadCrc;
      EXPECT_EQ(dsmccDecodeInfoRequest(request, buffer.data(), buffer.size()), expected)
          << "byte " << byte << " bit " << bit;
    }
  }
}

TEST(DataRequest, DecodesWithoutATrailerAndChecksTheHeader) {
  for (uint8_t adaptation : {0, 4}) {
    // messageLength 5 covers moduleId (2), blockNumber (2) and downloadReason (1). This message
    // carries no CRC.
    std::vector<uint8_t> m = {0x11, 0x03, 0x10, 0x03,       0x12, 0x34,
                              0x56, 0x78, 0xFF, adaptation, 0,    5};
    m.insert(m.end(), adaptation, 0x00);
    m.insert(m.end(), {0x00, 0x02, 0x01, 0x03, 0x02});
    auto buffer = InBuffer(m);
    TDataRequest_t request;
    ASSERT_EQ(dsmccDecodeDataRequest(request, buffer.data(), buffer.size()), DsmccOk);
    EXPECT_EQ(request.header.transactionId, 0x12345678u);
    EXPECT_EQ(request.moduleId, 2);
    EXPECT_EQ(request.blockNumber, 0x0103);
    EXPECT_EQ(request.downloadReason, 2);
    // The mutations build on each other. Protocol is restored before the type is broken, and the
    // type stays wrong when adaptation is broken. Since DsmccBadAdaptation still wins at that
    // point, adaptation is checked before the type.
    buffer[0] = 0x10;
    EXPECT_EQ(dsmccDecodeDataRequest(request, buffer.data(), buffer.size()), DsmccBadProtocol);
    buffer[0] = 0x11;
    buffer[1] = 0x02;
    EXPECT_EQ(dsmccDecodeDataRequest(request, buffer.data(), buffer.size()), DsmccBadType);
    buffer[9] = 3;
    EXPECT_EQ(dsmccDecodeDataRequest(request, buffer.data(), buffer.size()), DsmccBadAdaptation);
  }
}

TEST(InfoResponse, BlockAndWindowSizesFromTheRequest) {
  // Traced from the rows: a maximumBlockSize of 0 gives 16384, limited by a nonzero bufferSize
  // (1000 -> 1000). The window is bufferSize / blockSize cut to its low byte, with 0 becoming 1
  // (65536 / 16384 = 4). A block needs more than 4 bytes. A block carries blockSize - 4 data
  // bytes, so 65529 gives a messageLength of 65525 + 10 = 65535, and 65530 would overflow 16 bits.
  struct {
    uint32_t bufferSize;
    uint16_t maximumBlockSize;
    int result;
    uint16_t blockSize;
    uint8_t windowSize;
  } cases[] = {
      {65536, 0, DsmccOk, 16384, 4},
      {0x20000, 512, DsmccOk, 512, 1},  // the quotient 256 keeps only its low byte: 0 -> 1
      {1000, 0, DsmccOk, 1000, 1},
      {70000, 0, DsmccOk, 16384, 4},
      {2048, 1024, DsmccOk, 1024, 2},
      {0, 0, DsmccOk, 16384, 1},
      {0, 300, DsmccOk, 300, 1},
      {65536, 5, DsmccOk, 5, 0x33},  // 13107 blocks: only the low byte is kept
      {1000, 4, DsmccBlockSizeTooSmall, 0, 0},
      {1000, 1, DsmccBlockSizeTooSmall, 0, 0},
      {0, 3, DsmccBlockSizeTooSmall, 0, 0},
      {4, 0, DsmccBlockSizeTooSmall, 0, 0},  // a buffer of 4 bytes makes blocks of 4
      // A block's messageLength counts its data and 10 bytes in 16 bits.
      {0, 65529, DsmccOk, 65529, 1},
      {0, 65530, DsmccBlockSizeTooLarge, 0, 0},
      {200000, 65535, DsmccBlockSizeTooLarge, 0, 0},
  };
  for (const auto& c : cases) {
    TInfoRequest_t request;
    request.bufferSize = c.bufferSize;
    request.maximumBlockSize = c.maximumBlockSize;
    // The outputs start at zero and are compared only when the result is DsmccOk.
    uint16_t blockSize = 0;
    uint8_t windowSize = 0;
    const int result = dsmccDeriveWindow(request, blockSize, windowSize);
    EXPECT_EQ(result, c.result) << c.bufferSize << "/" << c.maximumBlockSize;
    if (result != DsmccOk) continue;
    EXPECT_EQ(blockSize, c.blockSize) << c.bufferSize << "/" << c.maximumBlockSize;
    EXPECT_EQ(windowSize, c.windowSize) << c.bufferSize << "/" << c.maximumBlockSize;
  }
}

// Module b sets transferFlag with transferSize 100, which shows in the encoding as 00 00 00 64 in
// place of a zero word.
TDlImage_t TwoModuleImage() {
  TDlImage_t image;
  image.idValue = 0x01ABCDEF;
  image.idWord1 = 0x1001;
  image.idWord2 = 0x2002;
  image.idWord3 = 0x3003;
  image.idWord4 = 0x4004;
  // nameLength 5 makes the encoding end with the five name bytes 49 4D 47 30 31.
  image.nameLength = 5;
  std::memcpy(image.imageName, "IMG01", 5);
  image.moduleCount = 2;
  TDlModule_t& a = image.modules[0];
  a.moduleId = 0;
  a.attrWord = 0x0102;
  a.moduleSize = 250;
  a.moduleVersion = 0x0301;
  a.infoWord = 0x0304;
  a.infoByteWord = 0x0005;
  a.infoLong1 = 0x11111111;
  a.infoLong2 = 0x22222222;
  a.infoLong3 = 0x33333333;
  TDlModule_t& b = image.modules[1];
  b.moduleId = 1;
  b.attrWord = 0x00DD;
  b.moduleSize = 120;
  b.moduleVersion = 0x0002;
  b.infoWord = 0xAABB;
  b.infoByteWord = 0x01CC;
  b.transferFlag = 1;
  b.transferSize = 100;
  b.infoLong1 = 0x44444444;
  b.infoLong2 = 0x55555555;
  b.infoLong3 = 0x66666666;
  return image;
}

TEST(InfoResponse, TwoModulesAndAFiveByteNameMakeA120ByteMessage) {
  TInfoRequest_t request;
  request.header.transactionId = 0x80000002;
  request.bufferSize = 65536;
  TInfoResponse_t response;
  ASSERT_EQ(dsmccFillInfoResponse(request, TwoModuleImage(), response), DsmccOk);
  // The downloadId is set after the fill so that the expected bytes are fixed.
  response.downloadId = 0x12345678;
  std::vector<uint8_t> buffer(512, 0x00);
  buffer[8] = 0x5A;  // the request's reserved byte, which the response keeps
  const std::size_t length = dsmccEncodeInfoResponse(response, buffer.data());
  std::vector<uint8_t> expected =
      Hex("11 03 10 02 80 00 00 02 5A 00 00 6C"
          " 12 34 56 78 40 00 04 04 00 02 BF 20 00 36 EE 80 00 00 00 02"
          " 00 00 00 00 00 FA 01 18 80 22 03 04 05 00 02 00"
          " 11 11 11 11 22 22 22 22 00 00 00 00 33 33 33 33"
          " 00 01 00 00 00 78 02 18 80 22 AA BB CC 00 DD 01"
          " 44 44 44 44 55 55 55 55 00 00 00 64 66 66 66 66"
          " 00 16 AB CD EF 10 01 20 02 30 03 40 04 01 00 00 05 49 4D 47 30 31");
  // That is 118 bytes before the 2-byte CRC. messageLength 0x6C = 108 = 120 - 12.
  ASSERT_EQ(expected.size(), 118u);
  const uint16_t crc = crc16(expected.data(), expected.size(), 0);
  expected.push_back(static_cast<uint8_t>(crc >> 8));
  expected.push_back(static_cast<uint8_t>(crc));
  ASSERT_EQ(length, 120u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 120), expected);
  // Nothing is written past the 120 bytes.
  EXPECT_EQ(buffer[120], 0x00);
}

class Engine : public ::testing::Test {
 protected:
  // The port is declared before the engine, so it is built first and destroyed last. The engine is
  // constructed with a reference to it.
  TScriptedPort port;
  std::unique_ptr<TDsmccEngine> engine = std::make_unique<TDsmccEngine>(port);
};

TEST_F(Engine, TheFirstRequestIsAwaitedWithoutLimit) {
  TRequestFields plan;
  plan.bufferSize = 4096;
  plan.maximumBlockSize = 1024;
  FeedCleanSender(port, InfoRequest(plan));
  TInfoRequest_t request;
  EXPECT_EQ(engine->dsmccReceiveInfoRequest(request, 0), DsmccOk);
  ASSERT_FALSE(port.ReadTimeouts().empty());
  // A timeout of 0 from the caller becomes a read timeout of 2147483647, the largest int32_t.
  EXPECT_EQ(port.ReadTimeouts()[0], 2147483647);
  EXPECT_EQ(request.bufferSize, 4096u);
  EXPECT_EQ(request.maximumBlockSize, 1024);
}

TEST_F(Engine, LinkFailuresPassThroughUnchanged) {
  port.Silence();
  TInfoRequest_t info;
  EXPECT_EQ(engine->dsmccReceiveInfoRequest(info, 0), SdlTimedOut);
  TDataRequest_t data;
  EXPECT_EQ(engine->dsmccReceiveDataRequest(data, 180000), SdlTimedOut);
  EXPECT_EQ(port.ReadTimeouts().back(), 180000);
}

// The response is built over the request: it keeps the request's reserved byte, echoes its
// transaction and carries a downloadId that is new for every response.
TEST_F(Engine, ResponseGoesOutOverTheLinkWithAFreshDownloadId) {
  std::set<uint32_t> ids;
  // Each round uses a fresh port and engine. Three distinct ids in the set show that separate
  // engines do not repeat a downloadId.
  for (int i = 0; i < 3; ++i) {
    TScriptedPort p;
    auto e = std::make_unique<TDsmccEngine>(p);
    TRequestFields plan;
    plan.reserved = 0x5A;
    FeedCleanSender(p, InfoRequest(plan));
    TInfoRequest_t request;
    ASSERT_EQ(e->dsmccReceiveInfoRequest(request, 0), DsmccOk);
    const TDlImage_t image = TwoModuleImage();
    // Scripts the box taking the 120-byte response. ClearWritten drops the bytes written while the
    // request was being received, so that w holds only the response exchange.
    FeedCleanReceiver(p, 120);
    p.ClearWritten();
    TInfoResponse_t response;
    ASSERT_EQ(e->dsmccSendInfoResponse(request, image, response), SdlOk);
    EXPECT_NE(response.downloadId, 0u);
    ids.insert(response.downloadId);
    // Header (7), datagram of 124 (120 + 4), END.
    const std::vector<uint8_t>& w = p.Written();
    ASSERT_EQ(w.size(), 7u + 124u + 1u);
    // Offset 7 skips the length header and 2 skips the datagram's leading two bytes, so w[7 + 2 +
    // n] is byte n of the message.
    EXPECT_EQ(w[7 + 2 + 8], 0x5A);
    // Byte 4 is the top byte of the echoed transactionId 0x80000002.
    EXPECT_EQ(w[7 + 2 + 4], 0x80);
    EXPECT_EQ((uint32_t{w[7 + 2 + 12]} << 24 | uint32_t{w[7 + 2 + 13]} << 16 |
               uint32_t{w[7 + 2 + 14]} << 8 | w[7 + 2 + 15]),
              response.downloadId);
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(Engine, ABlockSizeWithNoRoomForDataIsRefusedBeforeAnythingIsSent) {
  TRequestFields plan;
  // A maximumBlockSize of 4 leaves no data bytes per block, which gives DsmccBlockSizeTooSmall as
  // in the window table.
  plan.maximumBlockSize = 4;
  FeedCleanSender(port, InfoRequest(plan));
  TInfoRequest_t request;
  ASSERT_EQ(engine->dsmccReceiveInfoRequest(request, 0), DsmccOk);
  port.ClearWritten();
  TInfoResponse_t response;
  EXPECT_EQ(engine->dsmccSendInfoResponse(request, TwoModuleImage(), response),
            DsmccBlockSizeTooSmall);
  EXPECT_TRUE(port.Written().empty());
}

}  // namespace

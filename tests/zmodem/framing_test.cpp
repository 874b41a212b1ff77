/*
 * Checks the ZMODEM engine's framing byte for byte against TWire, a separate writer of the same
 * formats. The sending tests cover the CRCs, the frame-type names, hex and binary headers,
 * escaping, data subpackets and output buffering. The reading tests cover escaped and hex byte
 * reads, the header search with its garbage limit and variable-length headers, CRC-32 headers and
 * subpackets, size limits and cancel runs. Each case feeds a TScriptedPort exact bytes, calls one
 * engine method, and compares the returned code, the decoded values and what was written.
 * FramingTest shares one port and engine; where state must not carry over between cases, each case
 * builds its own pair.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/scripted_port.h"
#include "tests/zmodem/zmodem_wire.h"
#include "zmodem/zmodem.h"

namespace {

using Bytes = TWire::Bytes;

Bytes Ascii(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) TWire::Append(out, p);
  return out;
}

class FramingTest : public ::testing::Test {
 protected:
  // What the engine has put on the line so far.
  Bytes Sent() {
    // The engine holds its output until a read or a flush, so the bytes reach the port only after
    // ZFlush.
    z.ZFlush();
    return port.Written();
  }

  TScriptedPort port;
  // z is built on port, so port must stay declared first.
  TZModem z{port};
};

TEST(ZModemCrc, CheckValuesAndSelfCheck) {
  const Bytes digits = Ascii("123456789");
  // These are the usual check values for "123456789": 0x31C3 for the 16-bit CRC and 0xCBF43926 for
  // the 32-bit one.
  EXPECT_EQ(ZCrc16(digits.data(), digits.size()), 0x31C3);
  EXPECT_EQ(ZCrc32(digits.data(), digits.size()), 0xCBF43926u);
  // Type 01 plus the four ZRINIT bytes used in HexHeadersMatchTheWire; 0x0C69 is the "0c69" that
  // appears in that hex header.
  const Bytes rinit = {0x01, 0x00, 0x00, 0x01, 0x2B};
  EXPECT_EQ(ZCrc16(rinit.data(), rinit.size()), 0x0C69);

  // The table form agrees with the bitwise form on every byte value, and a unit followed
  // by its check bytes leaves 0.
  const Bytes data = TWire::Pattern(4096, 7);
  EXPECT_EQ(ZCrc16(data.data(), data.size()), TWire::Crc16(data));
  EXPECT_EQ(ZCrc32(data.data(), data.size()), TWire::Crc32(data.data(), data.size()));
  Bytes unit = data;
  const uint16_t crc = ZCrc16(data.data(), data.size());
  unit.push_back(uint8_t(crc >> 8));
  unit.push_back(uint8_t(crc));
  // Appending the 16-bit CRC high byte first makes the whole unit check to 0.
  EXPECT_EQ(ZCrc16(unit.data(), unit.size()), 0);
}

// Names exist from NORESPONSE up to 20, whose name is the "xxxxx" placeholder; -5 and 21 are
// outside that range and give null.
TEST(ZModemNames, TableRunsFromNoResponseToPlaceholder) {
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {-5, nullptr},
      {TZModem::NORESPONSE, "No Response to Error Correction Request"},
      {TZModem::NOCARRIER, "No Carrier Detect"},
      {TZModem::TIMEOUT, "TIMEOUT"},
      {TZModem::ERROR, "ERROR"},
      {TZModem::ZRQINIT, "ZRQINIT"},
      {TZModem::ZRPOS, "ZRPOS"},
      {TZModem::ZCAN, "ZCAN"},
      {TZModem::ZSTDERR, "ZSTDERR"},
      {20, "xxxxx"},
      {21, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = TZModem::FrameTypeName(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(got, nullptr) << c.code;
    } else {
      ASSERT_NE(got, nullptr) << c.code;
      EXPECT_STREQ(got, c.name);
    }
  }
}

TEST(ZModemPosition, LittleEndianBothWays) {
  TScriptedPort port;
  TZModem z(port);
  // ZStorePosition writes the position into the transmit header low byte first, and
  // ZHeaderPosition reads it back in the same order.
  z.ZStorePosition(0x12345678);
  const Bytes hdr(z.TransmitHeader(), z.TransmitHeader() + 4);
  EXPECT_EQ(hdr, (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(TZModem::ZHeaderPosition(hdr.data()), 0x12345678u);
}

// --- Sending ---

TEST_F(FramingTest, HexHeadersMatchTheWire) {
  const uint8_t rinit[4] = {0x00, 0x00, 0x01, 0x2B};
  // Traced: "**", ZDLE, 'B', the type and four bytes as lowercase hex "01" "0000012b", the CRC
  // "0c69", CR, 0x8A (LF with bit 7 set) and XON.
  z.ZSendHexHeader(4, TZModem::ZRINIT, rinit);
  EXPECT_EQ(Sent(), (Bytes{0x2A, 0x2A, 0x18, 0x42, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30,
                           0x31, 0x32, 0x62, 0x30, 0x63, 0x36, 0x39, 0x0D, 0x8A, 0x11}));

  // ZFIN and ZACK end at 0D 8A; every other type gets the XON.
  const uint8_t zero[4] = {};
  const struct {
    int type;
    bool xon;
  } cases[] = {{TZModem::ZFIN, false},
               {TZModem::ZACK, false},
               {TZModem::ZRPOS, true},
               {TZModem::ZSKIP, true},
               {TZModem::ZNAK, true}};
  // Each header must match TWire's, and either end in XON with 0x8A just before it, or end in
  // 0x8A.
  for (const auto& c : cases) {
    port.ClearWritten();
    z.ZSendHexHeader(4, c.type, zero);
    const Bytes got = Sent();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got, TWire::HexHeader(c.type, Bytes(4, 0))) << c.type;
    EXPECT_EQ(got.back() == 0x11, c.xon) << c.type;
    EXPECT_EQ(got[got.size() - (c.xon ? 2 : 1)], 0x8A) << c.type;
  }
}

TEST_F(FramingTest, BinaryHeadersMatchTheWire) {
  const uint8_t zero[4] = {};
  z.ZSendBinaryHeader(4, TZModem::ZFILE, zero);
  // "*", ZDLE, 'A', type 04, four zeros and CRC 89 06, all raw because none of them needs escaping
  // without control escaping.
  EXPECT_EQ(Sent(), (Bytes{0x2A, 0x18, 0x41, 0x04, 0x00, 0x00, 0x00, 0x00, 0x89, 0x06}));

  // With every control character escaped, even the type and the CRC bytes go out escaped.
  port.ClearWritten();
  z.SetEscapeControls(true);
  z.ZSendBinaryHeader(4, TZModem::ZFILE, zero);
  // Each escaped byte becomes ZDLE plus the byte XOR 0x40: 04 becomes 18 44, 00 becomes 18 40, 89
  // becomes 18 C9 and 06 becomes 18 46; the ZDLE 'A' lead-in is unchanged.
  EXPECT_EQ(Sent(), (Bytes{0x2A, 0x18, 0x41, 0x18, 0x44, 0x18, 0x40, 0x18, 0x40, 0x18, 0x40, 0x18,
                           0x40, 0x18, 0xC9, 0x18, 0x46}));
}

TEST_F(FramingTest, VariableKindsCarryTheirLengthOutsideTheCrc) {
  z.SetUseVarHeaders(true);
  // Position 512 stored low byte first is 00 02 00 00, the same as TWire::Pos(512).
  const uint8_t pos[4] = {0x00, 0x02, 0x00, 0x00};
  z.ZSendHexHeader(4, TZModem::ZRPOS, pos);
  z.ZSendBinaryHeader(4, TZModem::ZDATA, pos);
  const Bytes want = Cat({TWire::HexHeader(TZModem::ZRPOS, TWire::Pos(512), true),
                          TWire::BinHeader(TZModem::ZDATA, TWire::Pos(512), true)});
  EXPECT_EQ(Sent(), want);
  // Spot-check the layout itself: ** ZDLE b, length 04, type 09.
  EXPECT_EQ(TWire::Slice(want, 0, 8), Ascii("**\x18"
                                            "b0409"));
}

TEST_F(FramingTest, EscapingOfDataBytes) {
  const struct {
    uint8_t byte;
    bool escapeControls;
    Bytes wire;
  } cases[] = {
      {0x18, false, {0x18, 0x58}}, {0x11, false, {0x18, 0x51}}, {0x13, false, {0x18, 0x53}},
      {0x91, false, {0x18, 0xD1}}, {0x93, false, {0x18, 0xD3}}, {0x10, false, {0x10}},
      {0x0D, false, {0x0D}},       {0x90, false, {0x90}},       {0x8D, false, {0x8D}},
      {0x98, false, {0x98}},       {0x7F, false, {0x7F}},       {0xFF, false, {0xFF}},
      {0x41, false, {0x41}},       {0x00, false, {0x00}},       {0x10, true, {0x18, 0x50}},
      {0x0D, true, {0x18, 0x4D}},  {0x8D, true, {0x18, 0xCD}},  {0x7F, true, {0x7F}},
      {0xFF, true, {0xFF}},        {0x20, true, {0x20}},
  };
  // Without control escaping, only ZDLE, XON, XOFF and their bit-7 forms are escaped (for example
  // 0x91 becomes 18 D1); with it, 0x10, 0x0D and 0x8D are escaped too, while 0x7F, 0xFF and
  // printable bytes stay raw in these cases.
  for (const auto& c : cases) {
    port.ClearWritten();
    z.SetEscapeControls(c.escapeControls);
    z.ZSendEscaped(c.byte);
    EXPECT_EQ(Sent(), c.wire) << "byte " << int(c.byte) << " escctl " << c.escapeControls;
  }
}

TEST_F(FramingTest, SubpacketsAndTheirEnds) {
  const Bytes data = {0x18, 0x11, 0x13, 0x91, 0x93, 0x10, 0x0D, 0x41};
  // ZCRCW is end letter 'k'; the first 13 wire bytes show each escaped data byte before the frame
  // is compared whole.
  z.ZSendData(data.data(), int(data.size()), TZModem::ZCRCW);
  Bytes got = Sent();
  EXPECT_EQ(TWire::Slice(got, 0, 13),
            (Bytes{0x18, 0x58, 0x18, 0x51, 0x18, 0x53, 0x18, 0xD1, 0x18, 0xD3, 0x10, 0x0D, 0x41}));
  EXPECT_EQ(got, TWire::Subpacket(data, 'k'));
  EXPECT_EQ(got.back(), 0x11);  // XON after ZCRCW only

  // 'h', 'i' and 'j' are the other end letters.
  for (char end : {'h', 'i', 'j'}) {
    port.ClearWritten();
    z.ZSendData(data.data(), int(data.size()), uint8_t(end));
    got = Sent();
    EXPECT_EQ(got, TWire::Subpacket(data, end)) << end;
    EXPECT_NE(got.back(), 0x11) << end;
  }
  port.ClearWritten();
  // A null pointer with length 0 still produces a subpacket with its end and CRC.
  z.ZSendData(nullptr, 0, TZModem::ZCRCE);
  EXPECT_EQ(Sent(), TWire::Subpacket({}, 'h'));
}

TEST_F(FramingTest, OutputWaitsForTheNextReadAndLeavesInOneWrite) {
  const uint8_t zero[4] = {};
  z.ZSendBinaryHeader(4, TZModem::ZDATA, zero);
  z.ZSendData(zero, 4, TZModem::ZCRCG);
  EXPECT_TRUE(port.Written().empty());
  std::size_t writtenAtRead = 0;
  port.OnWrite(
      [&](TScriptedPort& p, const uint8_t*, std::size_t) { writtenAtRead = p.Written().size(); });
  // Nothing was fed, so this read times out, but first it flushes both buffered frames in one
  // Write; writtenAtRead is their combined length.
  EXPECT_EQ(z.ZReadByte(1), TZModem::TIMEOUT);
  EXPECT_EQ(port.Writes(), 1);
  EXPECT_EQ(writtenAtRead,
            TWire::BinHeader(10, Bytes(4, 0)).size() + TWire::Subpacket(Bytes(4, 0), 'i').size());
}

// --- Reading ---

TEST_F(FramingTest, ByteReadTimeOutsAndFailures) {
  port.Feed({0x41});
  port.Silence();
  EXPECT_EQ(z.ZReadByte(100), 0x41);
  EXPECT_EQ(z.ZReadByte(5), TZModem::TIMEOUT);
  port.FailReads(true);
  EXPECT_EQ(z.ZReadByte(1), TZModem::ERROR);
  // The arguments 100, 5 and 1 reach the port as 10000, 500 and 100, each multiplied by 100;
  // FailReads turns the read into ERROR.
  EXPECT_EQ(port.ReadTimeouts(), (std::vector<int>{10000, 500, 100}));
}

TEST_F(FramingTest, EscapedRead) {
  const struct {
    const char* what;
    Bytes in;
    bool escapeControls;
    int want;
  } cases[] = {
      {"plain", {0x41}, false, 0x41},
      {"ZRUB0", {0x18, 'l'}, false, 0x7F},
      {"ZRUB1", {0x18, 'm'}, false, 0xFF},
      {"ZDLE X", {0x18, 'X'}, false, 0x18},
      {"ZDLE Q", {0x18, 'Q'}, false, 0x11},
      {"ZDLE 0xD1", {0x18, 0xD1}, false, 0x91},
      {"ZCRCE", {0x18, 'h'}, false, TZModem::ZEndCRCE},
      {"ZCRCW", {0x18, 'k'}, false, TZModem::ZEndCRCW},
      {"cancel", {0x18, 0x18, 0x18, 0x18, 0x18}, false, TZModem::ZGotCancel},
      {"two CANs then X", {0x18, 0x18, 0x18, 'X'}, false, 0x18},
      {"XON skipped", {0x11, 0x93, 0x41}, false, 0x41},
      {"escape survives XON", {0x18, 0x11, 'X'}, false, 0x18},
      {"control as data", {0x05}, false, 0x05},
      {"control skipped", {0x05, 0x41}, true, 0x41},
      {"escape survives control", {0x18, 0x05, 'X'}, true, 0x18},
      {"bad escape", {0x18, 0x7F}, false, TZModem::ERROR},
      {"bad escape control", {0x18, 0x05}, false, TZModem::ERROR},
      {"silence", {}, false, TZModem::TIMEOUT},
      {"silence after ZDLE", {0x18}, false, TZModem::TIMEOUT},
  };
  // ZDLE followed by 'l' or 'm' gives 0x7F or 0xFF, followed by an end letter gives a ZEnd code,
  // and followed by any other byte gives that byte XOR 0x40. Five 0x18 bytes cancel, while three
  // 0x18 then 'X' give 0x18. XON and XOFF are dropped everywhere, even right after ZDLE. Other
  // control bytes are dropped only with control escaping on; without it they are data, or ERROR
  // right after ZDLE.
  for (const auto& c : cases) {
    TScriptedPort p;
    TZModem e(p);
    e.SetEscapeControls(c.escapeControls);
    p.Feed(c.in);
    EXPECT_EQ(e.ZReadEscaped(), c.want) << c.what;
  }
}

TEST_F(FramingTest, HexByteRead) {
  const struct {
    Bytes in;
    int want;
  } cases[] = {
      {Ascii("2b"), 0x2B},
      {Ascii("f0"), 0xF0},
      {Ascii("2B"), TZModem::ERROR},
      {Ascii("`0"), TZModem::ERROR},
      {Ascii("g0"), TZModem::ERROR},
      {{0x11, '0', 0x13, '9'}, 0x09},  // XON and XOFF are skipped
      {{0xB2, 0xE2}, 0x2B},            // bit 7 is cleared
      {Ascii("2"), TZModem::TIMEOUT},
  };
  // Only lowercase 0-9 and a-f are digits; bit 7 is cleared first, so B2 E2 reads as "2b", which
  // is 0x2B. XON and XOFF are skipped, and a missing second digit times out.
  for (const auto& c : cases) {
    TScriptedPort p;
    TZModem e(p);
    p.Feed(c.in);
    EXPECT_EQ(e.ZReadHexByte(), c.want) << TWire::Show(c.in);
  }
}

TEST_F(FramingTest, HeaderSearch) {
  const Bytes rinit = TWire::HexHeader(TZModem::ZRINIT, {0x00, 0x00, 0x01, 0x2B});
  const Bytes filehdr = TWire::BinHeader(TZModem::ZFILE, Bytes(4, 0));
  Bytes upper = rinit;
  for (auto& b : upper) b = uint8_t(toupper(b));
  upper[3] = 'B';
  Bytes badCrc = rinit;
  // Offset 15 is the second CRC digit; in rinit it is 'c', so it becomes '0' and the check fails.
  badCrc[15] = badCrc[15] == '0' ? '1' : '0';
  const Bytes garbage9 = Ascii("garbage!!"), garbage10 = Ascii("garbage!!!");

  // "position little-endian" reads 10000 back as it was sent. In "variable length above 16" the
  // prefix "b11" announces length 0x11 = 17, which is above the 16-byte maximum, so it is skipped
  // and the header after it still decodes.
  const struct {
    const char* what;
    Bytes in;
    bool varBefore;
    int want;
    uint32_t position;
    bool varAfter;
  } cases[] = {
      {"hex ZRINIT", rinit, false, TZModem::ZRINIT, 0x2B010000, false},
      {"binary ZFILE", filehdr, false, TZModem::ZFILE, 0, false},
      {"position little-endian", TWire::HexHeader(9, TWire::Pos(10000)), false, 9, 10000, false},
      {"XONs are not garbage", Cat({Bytes(12, 0x11), Bytes(3, 0x91), rinit}), false,
       TZModem::ZRINIT, 0x2B010000, false},
      {"nine garbage bytes pass", Cat({garbage9, rinit}), false, TZModem::ZRINIT, 0x2B010000,
       false},
      {"ten garbage bytes", Cat({garbage10, rinit}), false, TZModem::NORESPONSE, 0, false},
      {"CRC-32 kind", TWire::BinHeader32(TZModem::ZDATA, TWire::Pos(70000)), false, TZModem::ZDATA,
       70000, false},
      {"CRC-32 kind, escaped header bytes", TWire::BinHeader32(9, {0x18, 0x11, 0x93, 0x0D}), false,
       9, 0x0D931118, false},
      // Its nine body bytes and the kind use up the garbage allowance.
      {"CRC-32 kind after variable is garbage",
       Cat({TWire::BinHeader32(TZModem::ZFILE, Bytes(4, 0)),
            TWire::HexHeader(1, TWire::Pos(5), true)}),
       true, TZModem::NORESPONSE, 0, true},
      {"uppercase hex", upper, false, TZModem::ERROR, 0, false},
      {"bad CRC", badCrc, false, TZModem::ERROR, 0, false},
      {"five CANs", Bytes(5, 0x18), false, TZModem::ZCAN, 0, false},
      {"four CANs then silence", Bytes(4, 0x18), false, TZModem::TIMEOUT, 0, false},
      {"silence", {}, false, TZModem::TIMEOUT, 0, false},
      {"variable hex sets the mode", TWire::HexHeader(9, TWire::Pos(300), true), false, 9, 300,
       true},
      {"variable binary sets the mode", TWire::BinHeader(10, TWire::Pos(70000), true), false, 10,
       70000, true},
      {"fixed binary after variable is garbage",
       Cat({filehdr, TWire::HexHeader(1, TWire::Pos(5), true)}), true, TZModem::ZRINIT, 5, true},
      {"fixed hex after variable is garbage",
       Cat({rinit, TWire::HexHeader(1, TWire::Pos(5), true)}), true, TZModem::NORESPONSE, 0, true},
      {"variable length above 16 is garbage",
       Cat({Ascii("**\x18"
                  "b11"),
            TWire::HexHeader(1, TWire::Pos(5), true)}),
       false, 1, 5, true},
  };
  // hdr is prefilled with 0xEE, so finding zeros past ReceivedHeaderLength shows that the engine
  // cleared them.
  for (const auto& c : cases) {
    TScriptedPort p;
    TZModem e(p);
    e.SetUseVarHeaders(c.varBefore);
    p.Feed(c.in);
    p.Silence();
    uint8_t hdr[16];
    std::memset(hdr, 0xEE, sizeof hdr);
    EXPECT_EQ(e.ZReceiveHeader(hdr), c.want) << c.what;
    // Position, type and cleared tail are checked only for decoded headers, not for errors,
    // time-outs, NORESPONSE or ZCAN.
    if (c.want >= 0 && c.want != TZModem::ZCAN) {
      EXPECT_EQ(e.ReceivedPosition(), c.position) << c.what;
      EXPECT_EQ(e.ReceivedFrameType(), c.want) << c.what;
      for (int i = e.ReceivedHeaderLength(); i < 16; ++i) EXPECT_EQ(hdr[i], 0) << c.what << i;
    }
    // A variable-length header turns the mode on; once it is on, the fixed kinds in these cases
    // are passed over as garbage.
    EXPECT_EQ(e.UseVarHeaders(), c.varAfter) << c.what;
  }
}

TEST_F(FramingTest, Crc32HeaderWithAnyFlippedBitIsRefused) {
  // A ZFILE header as a standard sender puts it on the line; the test writer agrees.
  const Bytes zfile = {0x2A, 0x18, 0x43, 0x04, 0x00, 0x00, 0x00, 0x00, 0xDD, 0x51, 0xA2, 0x33};
  // TWire's CRC-32 writer must match these exact bytes before the flipped-bit cases rely on it.
  ASSERT_EQ(TWire::BinHeader32(TZModem::ZFILE, Bytes(4, 0)), zfile);
  port.Feed(zfile);
  uint8_t hdr[16];
  EXPECT_EQ(z.ZReceiveHeader(hdr), TZModem::ZFILE);
  // 'C' is the letter after ZDLE that marks this CRC-32 binary kind.
  EXPECT_EQ(z.ReceivedFrameKind(), 'C');

  // One bit wrong anywhere in type, header bytes or check bytes: ERROR, as a 16-bit
  // header with a bad CRC gives, and not a header read as another one.
  const Bytes unit = TWire::WithCrc32({TZModem::ZDATA, 0x00, 0x04, 0x00, 0x00});
  // Every bit of every unit byte is flipped in turn, and BinHeader32Of wraps the spoilt unit as a
  // header; each of these must give ERROR.
  for (std::size_t at = 0; at < unit.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes spoilt = unit;
      spoilt[at] ^= uint8_t(1 << bit);
      TScriptedPort p;
      TZModem e(p);
      p.Feed(TWire::BinHeader32Of(spoilt));
      p.Silence();
      EXPECT_EQ(e.ZReceiveHeader(hdr), TZModem::ERROR) << "byte " << at << " bit " << bit;
    }
  }
}

TEST_F(FramingTest, Crc32SubpacketsFollowACrc32Header) {
  // tricky holds ZDLE, XON, XOFF, CR, their bit-7 forms, 0x7F, 0xFF, 0x10 and 0x90 in one
  // subpacket.
  const Bytes tricky = {0x18, 0x11, 0x13, 0x0D, 0x98, 0x91, 0x93,
                        0x8D, 0x7F, 0xFF, 0x10, 0x90, 'a'};
  const Bytes k1024 = TWire::Pattern(1024, 5);
  const Bytes k1025 = TWire::Pattern(1025, 5);
  // A standard sender's file information: name, zero, size and more, then ZCRCW.
  const std::string infoText(
      "sp1.bin\0"
      "1 15307435724 100644 0 1 1",
      34);
  // Length 34 keeps the NUL after "sp1.bin" (7 + 1 + 26 characters); a final zero byte then closes
  // the information.
  const Bytes info = Cat({Ascii(infoText), Bytes{0x00}});
  // No data byte needs escaping, so the wire form is the data, then ZDLE 'k', the four CRC bytes
  // and XON.
  const Bytes infoWire = Cat({info, Bytes{0x18, 0x6B, 0xD5, 0xD6, 0x4C, 0x1D, 0x11}});
  ASSERT_EQ(TWire::Subpacket32(info, 'k'), infoWire);
  Bytes badData = TWire::Subpacket32(Ascii("abcdef"), 'i');
  // badData flips a bit of the third wire byte, 'c'; badCheck flips a bit of the last CRC byte.
  badData[2] ^= 0x01;
  Bytes badCheck = TWire::Subpacket32(Ascii("abcdef"), 'i');
  badCheck.back() ^= 0x01;
  // Two subpackets whose ZDLE between them was lost: a CRC-32 never checks over both.
  // End letters where, behind a 16-bit check, they would point at a lost ZDLE.
  Bytes lettered = k1024;
  // Places 'j' at offsets 32, 64, 128, 256 and 512 of the 1024 bytes.
  for (std::size_t n = 32; n <= 512; n *= 2) lettered[n] = 'j';
  Bytes merged = TWire::Subpacket32(TWire::Slice(k1024, 0, 128), 'i');
  const Bytes end = {0x18, 'i'};
  // erase removes only the ZDLE of the first ZDLE 'i' pair, so the 'i', the CRC and the next
  // subpacket all read as data.
  merged.erase(std::search(merged.begin(), merged.end(), end.begin(), end.end()));
  merged = Cat({merged, TWire::Subpacket32(TWire::Slice(k1024, 128, 128), 'k')});
  // "16-bit check" adds two bytes so that four check bytes are present, and it still fails; "1025
  // bytes" overflows the 1024 limit.
  const struct {
    const char* what;
    Bytes in;
    int want;
    Bytes data;
  } cases[] = {
      {"escaped bytes", TWire::Subpacket32(tricky, 'j'), TZModem::ZEndCRCQ, tricky},
      {"file information", infoWire, TZModem::ZEndCRCW, info},
      {"empty", TWire::Subpacket32({}, 'h'), TZModem::ZEndCRCE, {}},
      {"1024 bytes", TWire::Subpacket32(k1024, 'i'), TZModem::ZEndCRCG, k1024},
      {"1025 bytes", TWire::Subpacket32(k1025, 'i'), TZModem::ERROR, {}},
      {"end letters in the data", TWire::Subpacket32(lettered, 'i'), TZModem::ZEndCRCG, lettered},
      {"damaged data byte", badData, TZModem::ERROR, {}},
      {"damaged check byte", badCheck, TZModem::ERROR, {}},
      {"16-bit check",
       Cat({TWire::Subpacket(Ascii("abcdef"), 'i'), Ascii("xy")}),
       TZModem::ERROR,
       {}},
      {"two subpackets run together", merged, TZModem::ERROR, {}},
  };
  // Each case comes after a CRC-32 ZDATA header, which makes ZReceiveData expect 32-bit checks;
  // the 8 bytes past the 1024 limit must keep their 0xEE.
  for (const auto& c : cases) {
    TScriptedPort p;
    TZModem e(p);
    p.Feed(TWire::BinHeader32(TZModem::ZDATA, TWire::Pos(0)));
    p.Feed(c.in);
    p.Silence();
    uint8_t hdr[16];
    ASSERT_EQ(e.ZReceiveHeader(hdr), TZModem::ZDATA) << c.what;
    std::vector<uint8_t> buffer(1024 + 8, 0xEE);
    EXPECT_EQ(e.ZReceiveData(buffer.data(), 1024), c.want) << c.what;
    if (c.want >= TZModem::ZEndCRCE) {
      ASSERT_EQ(e.ReceivedDataCount(), int(c.data.size())) << c.what;
      EXPECT_EQ(TWire::Slice(buffer, 0, c.data.size()), c.data) << c.what;
    }
    EXPECT_EQ(TWire::Slice(buffer, 1024, 8), Bytes(8, 0xEE)) << c.what;
  }

  // The kind of check goes with the header before it: after a 16-bit header, 16 bits again.
  port.Feed(TWire::BinHeader32(TZModem::ZDATA, TWire::Pos(0)));
  port.Feed(TWire::Subpacket32(tricky, 'k'));
  port.Feed(TWire::BinHeader(TZModem::ZDATA, TWire::Pos(13)));
  port.Feed(TWire::Subpacket(tricky, 'k'));
  uint8_t hdr[16];
  uint8_t buffer[32];
  // On the shared engine, a CRC-32 pair is followed by a 16-bit header, whose subpacket must be
  // checked with 16 bits again; both rounds yield tricky.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(z.ZReceiveHeader(hdr), TZModem::ZDATA) << i;
    EXPECT_EQ(z.ZReceiveData(buffer, sizeof buffer), TZModem::ZEndCRCW) << i;
    EXPECT_EQ(Bytes(buffer, buffer + z.ReceivedDataCount()), tricky) << i;
  }
}

TEST_F(FramingTest, VariableHeaderLengths) {
  // Lengths 0 and 16 both decode; the bytes beyond the length read as zero.
  Bytes sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = uint8_t(0xA0 + i);
  port.Feed(TWire::BinHeader(TZModem::ZACK, {}, true));
  port.Feed(TWire::HexHeader(TZModem::ZRPOS, sixteen, true));
  uint8_t hdr[16];
  // The 0x55 fill shows that the length-0 header zeroes all sixteen bytes.
  std::memset(hdr, 0x55, sizeof hdr);
  EXPECT_EQ(z.ZReceiveHeader(hdr), TZModem::ZACK);
  EXPECT_EQ(z.ReceivedHeaderLength(), 0);
  EXPECT_EQ(Bytes(hdr, hdr + 16), Bytes(16, 0));
  EXPECT_EQ(z.ZReceiveHeader(hdr), TZModem::ZRPOS);
  EXPECT_EQ(z.ReceivedHeaderLength(), 16);
  EXPECT_EQ(Bytes(hdr, hdr + 16), sixteen);
}

TEST_F(FramingTest, DataSubpacketLimits) {
  const Bytes k1024 = TWire::Pattern(1024, 3);
  const Bytes k1025 = TWire::Pattern(1025, 3);
  Bytes badCrc = TWire::Subpacket(Ascii("abc"), 'i');
  // Flips a bit of the second data byte, 'b'.
  badCrc[1] ^= 0x01;
  const struct {
    const char* what;
    Bytes in;
    int limit;
    int want;
    Bytes data;
  } cases[] = {
      {"1024 into 1024", TWire::Subpacket(k1024, 'k'), 1024, TZModem::ZEndCRCW, k1024},
      {"1025 into 1024", TWire::Subpacket(k1025, 'k'), 1024, TZModem::ERROR, {}},
      {"empty", TWire::Subpacket({}, 'h'), 1024, TZModem::ZEndCRCE, {}},
      {"escaped bytes",
       TWire::Subpacket({0x7F, 0xFF, 0x18, 0x91}, 'j'),
       4,
       TZModem::ZEndCRCQ,
       {0x7F, 0xFF, 0x18, 0x91}},
      {"bad CRC", badCrc, 16, TZModem::ERROR, {}},
      {"cancel", {'a', 0x18, 0x18, 0x18, 0x18, 0x18}, 16, TZModem::ZCAN, {}},
      {"silence", {'a', 'b'}, 16, TZModem::TIMEOUT, {}},
  };
  // No header is read first, and these 16-bit subpackets decode; "cancel" breaks off mid-data with
  // ZCAN, and "silence" never reaches an end letter, so it times out.
  for (const auto& c : cases) {
    TScriptedPort p;
    TZModem e(p);
    p.Feed(c.in);
    std::vector<uint8_t> buffer(size_t(c.limit) + 8, 0xEE);
    EXPECT_EQ(e.ZReceiveData(buffer.data(), c.limit), c.want) << c.what;
    if (c.want >= TZModem::ZEndCRCE) {
      ASSERT_EQ(e.ReceivedDataCount(), int(c.data.size())) << c.what;
      EXPECT_EQ(TWire::Slice(buffer, 0, c.data.size()), c.data) << c.what;
    }
    // Nothing lands past the limit.
    EXPECT_EQ(TWire::Slice(buffer, size_t(c.limit), 8), Bytes(8, 0xEE)) << c.what;
  }
}

TEST_F(FramingTest, ZRubEscapesCountAsTheirValuesInTheCrc) {
  // 'a' 0x7F 0xFF written with ZRUB0/ZRUB1 instead of raw bytes.
  const Bytes data = {'a', 0x7F, 0xFF};
  // The CRC covers the unescaped bytes followed by the end letter, 'a' 7F FF 'i', so the 'l' and
  // 'm' escapes must be decoded to 7F and FF first.
  Bytes covered = data;
  covered.push_back('i');
  const uint16_t crc = TWire::Crc16(covered);
  Bytes in = {'a', 0x18, 'l', 0x18, 'm', 0x18, 'i'};
  // The CRC goes out high byte first, with each byte escaped where TWire::Escape requires it.
  TWire::Append(in, TWire::Escape(uint8_t(crc >> 8)));
  TWire::Append(in, TWire::Escape(uint8_t(crc)));
  port.Feed(in);
  uint8_t buffer[8] = {};
  // End letter 'i' is ZCRCG.
  EXPECT_EQ(z.ZReceiveData(buffer, 8), TZModem::ZEndCRCG);
  EXPECT_EQ(Bytes(buffer, buffer + 3), data);
}

TEST_F(FramingTest, DiscardAndClose) {
  port.Feed({0x55, 0x66});
  z.ZSendHex(0xAB);
  // ZDiscardByte reads one byte with no time-out, leaving one of the two fed bytes, and that read
  // first flushes the pending "ab".
  z.ZDiscardByte();
  EXPECT_EQ(port.ReadTimeouts(), (std::vector<int>{TBytePort::kNoTimeout}));
  EXPECT_EQ(port.Pending(), 1u);
  EXPECT_EQ(port.Written(), Ascii("ab"));
  z.ZSendHex(0xCD);
  // ZClosePort writes out the pending "cd" and then closes the port.
  z.ZClosePort();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Written(), Ascii("abcd"));  // collected bytes leave before the close
}

}  // namespace

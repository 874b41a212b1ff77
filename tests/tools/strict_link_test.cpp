// The strict box's datagram link, byte for byte on a scripted port: what it writes, and where
// it gives up, as the box in the field does.

#include "tools/box_emulator/strict_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/scripted_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Short names for the link's control bytes, so the scripts below read as the exchange on the line.
constexpr uint8_t OK = TStrictLink::OK_TO_SEND;
constexpr uint8_t ACK = TStrictLink::ACK;
constexpr uint8_t NAK = TStrictLink::NAK;
constexpr uint8_t END = TStrictLink::END;
constexpr int kPause = TScriptedPort::kPause;

// The header and datagram the link writes for the three bytes 'a', 'b', 'c', which the tests
// compare byte for byte.
const Bytes kAbcHeader = {0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x40};
const Bytes kAbcDatagram = {0x01, 0x03, 0x61, 0x62, 0x63, 0x13, 0x05};


// Widens bytes to int so they can share one Play script with kPause.
std::vector<int> Items(const Bytes& bytes) {
  return std::vector<int>(bytes.begin(), bytes.end());
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Repeat(const Bytes& bytes, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The hook of a box that acts once, at one place.
class TActAt final : public TStrictLink::THook {
 public:
  // The link calls BeforeOkToSend with its stored count. This hook acts only at m_Stored and lets
  // every other OK_TO_SEND through. In the cases below, -1 acts before the header's OK_TO_SEND and
  // 1 acts after one datagram.
  TActAt(int stored, TAction action) : m_Stored(stored), m_Action(action) {}
  TAction BeforeOkToSend(int stored) override {
    return stored == m_Stored ? m_Action : TAction::Go;
  }

 private:
  int m_Stored;
  TAction m_Action;
};

TEST(StrictLink, AbcTravelsInBothDirectionsAsTheLinkDefinesIt) {
  {
    SCOPED_TRACE("sending");
    TScriptedPort port;
    port.Play({OK, OK, ACK, OK});
    TStrictLink link(port);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(link.Transmit(abc, 3, 100), TStrictLink::Ok);
    EXPECT_EQ(port.Written(), Join({kAbcHeader, kAbcDatagram, {END}}));
  }
  {
    SCOPED_TRACE("receiving");
    TScriptedPort port;
    port.Feed(Join({kAbcHeader, kAbcDatagram, {END}}));
    TStrictLink link(port);
    uint8_t buffer[16] = {};
    uint32_t length = sizeof buffer;
    // length goes in as the buffer's capacity and comes out as the number of bytes stored.
    EXPECT_EQ(link.Receive(buffer, length, 5000, 100), TStrictLink::Ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "abc");
    // OK_TO_SEND for the header, then one at every Ready: before the datagram and after it.
    EXPECT_EQ(port.Written(), Bytes({OK, OK, ACK, OK}));
    // The first wait uses the 5000 ms argument, not the 100 ms one.
    EXPECT_EQ(port.ReadTimeouts().front(), 5000);
  }
}

TEST(StrictLink, TheSenderGivesUpWhereTheBoxDoes) {
  // Thirty-three silent reads after the header's OK end the send as Corrupted, with nothing
  // written but the header.
  const std::vector<int> thirtyThreePauses(33, kPause);
  struct {
    const char* name;
    std::vector<int> answers;
    Bytes line;
    int result;
  } cases[] = {
      {"silence after the header: no second wait, no second header",
       {kPause, OK, OK, ACK, OK},
       kAbcHeader,
       TStrictLink::TimedOut},
      {"four refused headers, the fifth taken",
       {NAK, NAK, NAK, NAK, OK, OK, ACK, OK},
       Join({Repeat(kAbcHeader, 5), kAbcDatagram, {END}}),
       TStrictLink::Ok},
      {"five refused headers",
       {NAK, NAK, NAK, NAK, NAK, OK},
       Repeat(kAbcHeader, 5),
       TStrictLink::TimedOut},
      {"a refused datagram goes again at the next OK_TO_SEND",
       {OK, OK, NAK, OK, ACK, OK},
       Join({kAbcHeader, kAbcDatagram, kAbcDatagram, {END}}),
       TStrictLink::Ok},
      {"END from the receiver in the data phase",
       {OK, OK, END},
       Join({kAbcHeader, kAbcDatagram}),
       TStrictLink::Ended},
      {"33 silent reads in the data phase", Concat({{OK}, thirtyThreePauses, {OK}}), kAbcHeader,
       TStrictLink::Corrupted},
  };
  // Five NAKs use up the header's tries: five headers are written, the trailing OK gets no
  // datagram, and the result is TimedOut. With four NAKs, the fifth header goes through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPort port;
    port.Play(c.answers);
    TStrictLink link(port);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(link.Transmit(abc, 3, 100), c.result);
    EXPECT_EQ(port.Written(), c.line);
  }
}

TEST(StrictLink, TheReceiverRefusesAndGivesUpWhereTheBoxDoes) {
  Bytes badHeader = kAbcHeader;
  // One bit is changed in the header's last byte and one in the datagram's fourth byte, so the
  // link refuses each of them.
  badHeader[6] ^= 0x01;
  Bytes badDatagram = kAbcDatagram;
  badDatagram[3] ^= 0x20;
  // Used with a single three-byte datagram: END comes before the announced bytes are in, so the
  // result is TimedOut with "abc" stored.
  const Bytes fiveHeader = {0x00, 0x00, 0x00, 0x00, 0x05, 0x03, 0xC0};
  struct {
    const char* name;
    std::vector<int> feed;
    uint32_t capacity;
    Bytes answers;
    int result;
    std::string stored;
  } cases[] = {
      {"no header at all", {kPause}, 16, {}, TStrictLink::TimedOut, ""},
      {"six bad headers: five NAKs, then END",
       Items(Repeat(badHeader, 6)),
       16,
       {NAK, NAK, NAK, NAK, NAK, END},
       TStrictLink::Corrupted,
       ""},
      {"a damaged datagram is refused and taken when it comes again",
       Items(Join({kAbcHeader, badDatagram, kAbcDatagram, {END}})),
       16,
       {OK, OK, NAK, OK, ACK, OK},
       TStrictLink::Ok,
       "abc"},
      {"a length byte of 200: stray bytes are drained until the line is quiet",
       Concat({Items(kAbcHeader), {0x01, 200, 0x55, 0x66, kPause}, Items(kAbcDatagram), {END}}),
       16,
       {OK, OK, OK, ACK, OK},
       TStrictLink::Ok,
       "abc"},
      {"END before the announced bytes are in",
       Items(Join({fiveHeader, kAbcDatagram, {END}})),
       16,
       {OK, OK, ACK, OK},
       TStrictLink::TimedOut,
       "abc"},
      {"a datagram that does not fit",
       Items(Join({kAbcHeader, kAbcDatagram})),
       2,
       {OK, OK},
       TStrictLink::Overflow,
       ""},
  };
  // Every case starts with a zeroed 16-byte buffer, and capacity limits how much of it the link
  // may use. With 2 the datagram does not fit, and length comes back 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPort port;
    port.Play(c.feed);
    TStrictLink link(port);
    uint8_t buffer[16] = {};
    uint32_t length = c.capacity;
    EXPECT_EQ(link.Receive(buffer, length, 5000, 100), c.result);
    EXPECT_EQ(port.Written(), c.answers);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), c.stored);
  }
}

TEST(StrictLink, TheBoxsFaultsTakeThePlaceOfAnOkToSend) {
  const Bytes header129 = {0x00, 0x00, 0x00, 0x00, 0x81, 0x60, 0xC0};
  // The first datagram of a 129-byte message.
  Bytes datagram128 = {0x01, 0x80};
  // Two leading bytes, then 128 payload bytes of 0x5A, then Crc16 over those 130 bytes, high byte
  // first.
  datagram128.resize(2 + 128, 0x5A);
  const uint16_t crc = TStrictLink::Crc16(datagram128.data(), datagram128.size());
  datagram128.push_back(static_cast<uint8_t>(crc >> 8));
  datagram128.push_back(static_cast<uint8_t>(crc));
  struct {
    const char* name;
    int at;
    TStrictLink::THook::TAction action;
    Bytes answers;
  } cases[] = {
      {"END in place of the OK_TO_SEND for the header",
       -1,
       TStrictLink::THook::TAction::End,
       {END}},
      {"nothing in place of it", -1, TStrictLink::THook::TAction::Stop, {}},
      {"END after one datagram, as a receiver that gives up",
       1,
       TStrictLink::THook::TAction::End,
       {OK, OK, ACK, END}},
      {"nothing after one datagram", 1, TStrictLink::THook::TAction::Stop, {OK, OK, ACK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPort port;
    port.Feed(Join({header129, datagram128}));
    TStrictLink link(port);
    TActAt hook(c.at, c.action);
    uint8_t buffer[256] = {};
    uint32_t length = sizeof buffer;
    // Every fault ends the receive as Interrupted. Only the bytes written before it differ: END in
    // place of an OK_TO_SEND, or nothing at all.
    EXPECT_EQ(link.Receive(buffer, length, 5000, 100, &hook), TStrictLink::Interrupted);
    EXPECT_EQ(port.Written(), c.answers);
  }
}

TEST(StrictLink, AHeaderGapWritesTheHeaderByteByByteWithPauses) {
  TScriptedPort port;
  port.Play({OK, OK, ACK, OK});
  TStrictLink link(port);
  // A 20 ms gap between each of the seven header bytes makes six gaps, so the send takes at least
  // 6 × 20 = 120 ms.
  link.SetHeaderGap(20);
  const uint8_t abc[] = {'a', 'b', 'c'};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Transmit(abc, 3, 100), TStrictLink::Ok);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(6 * 20));
  EXPECT_EQ(port.Written(), Join({kAbcHeader, kAbcDatagram, {END}}));
  // Seven writes for the header, one for the datagram, one for END.
  EXPECT_EQ(port.Writes(), 9);
}

}  // namespace

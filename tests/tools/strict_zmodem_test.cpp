// The strict box's ZModem engine, byte for byte on a scripted port: the receiver's answers to
// a sender and the sender's units to a receiver, as the box in the field writes them.

#include "tools/box_emulator/strict_zmodem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripted_port.h"
#include "tests/zmodem/zmodem_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Z = TStrictZModem;

// Copies the string's chars as raw bytes, with no change of encoding.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Appends the parts in the order given; an empty list gives an empty vector.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ZRINIT as the receiver invites with it: ZF0 0x2B, ZF1 0x01, no buffer limit.
const Bytes kZrinit = {0x2A, 0x2A, 0x18, 0x42, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30,
                       0x31, 0x32, 0x62, 0x30, 0x63, 0x36, 0x39, 0x0D, 0x8A, 0x11};
const Bytes kZfileHeader = {0x2A, 0x18, 0x41, 0x04, 0x00, 0x00, 0x00, 0x00, 0x89, 0x06};
// The four flag bytes that the ZSKIP and ZRINIT headers below carry in their position field.
const Bytes kRinitFlags = {0x00, 0x00, 0x01, 0x2B};

// A sender's offer of a file of `size` bytes.
Bytes Offer(uint32_t size) {
  // The file info carries the size as decimal text, for example "2000" for Offer(2000), and its
  // subpacket ends with 'k', the ending the second receiver case answers with XON and a ZACK.
  return Join({kZfileHeader, TWire::Subpacket(TWire::FileInfo(std::to_string(size)), 'k')});
}

// The hook of a box that acts once, at one place.
class TActAt final : public Z::THook {
 public:
  TActAt(int stored, TAction action) : m_Stored(stored), m_Action(action) {}
  // Returns the chosen action only at the matching point and Go everywhere else. In the fault
  // cases, -1 stands in place of the ZRPOS answer and 1 follows the first subpacket.
  TAction AtReceive(int stored) override { return stored == m_Stored ? m_Action : TAction::Go; }

 private:
  int m_Stored;
  TAction m_Action;
};

// Each case feeds a whole sender dialogue to the port. It then checks three things: the receiver's
// return value, every byte it wrote back, and the bytes left in the buffer.
TEST(StrictZModem, TheReceiverAnswersASenderAsTheBoxDoes) {
  struct {
    const char* name;
    Bytes sender;
    uint32_t capacity;
    Bytes answers;
    // The byte count received, -1 when the offered file did not fit the buffer, and 0 when the
    // sender finished without offering a file.
    int result;
    std::string stored;
  } cases[] = {
      {"three bytes in one ZCRCE subpacket",
       Join({Offer(3), TWire::BinHeader(Z::ZDATA, TWire::Pos(0)),
             TWire::Subpacket(Text("abc"), 'h'), TWire::BinHeader(Z::ZEOF, TWire::Pos(3)),
             TWire::HexHeader(Z::ZFIN, TWire::Pos(0)), Text("OO")}),
       1024,
       Join({kZrinit, TWire::HexHeader(Z::ZRPOS, TWire::Pos(0)), kZrinit,
             TWire::HexHeader(Z::ZFIN, TWire::Pos(0))}),
       3, "abc"},
      // ZCRCW gets XON and a ZACK; a ZEOF at a wrong position gets no answer.
      {"a ZCRCW subpacket, then a ZEOF at a wrong position, then the right one",
       Join({Offer(5), TWire::BinHeader(Z::ZDATA, TWire::Pos(0)),
             TWire::Subpacket(Text("abc"), 'k'), TWire::BinHeader(Z::ZDATA, TWire::Pos(3)),
             TWire::Subpacket(Text("de"), 'h'), TWire::BinHeader(Z::ZEOF, TWire::Pos(4)),
             TWire::BinHeader(Z::ZEOF, TWire::Pos(5)), TWire::HexHeader(Z::ZFIN, TWire::Pos(0)),
             Text("OO")}),
       1024,
       Join({kZrinit,
             TWire::HexHeader(Z::ZRPOS, TWire::Pos(0)),
             {0x11},
             TWire::HexHeader(Z::ZACK, TWire::Pos(3)),
             kZrinit,
             TWire::HexHeader(Z::ZFIN, TWire::Pos(0))}),
       5, "abcde"},
      {"a file larger than the buffer: ZSKIP in place of the next ZRINIT",
       Join({Offer(2000), TWire::HexHeader(Z::ZFIN, TWire::Pos(0)), Text("OO")}), 1024,
       Join({kZrinit, TWire::HexHeader(Z::ZSKIP, kRinitFlags),
             TWire::HexHeader(Z::ZFIN, TWire::Pos(0))}),
       -1, ""},
      {"ZFIN without a file", Join({TWire::HexHeader(Z::ZFIN, TWire::Pos(0)), Text("OO")}), 1024,
       Join({kZrinit, TWire::HexHeader(Z::ZFIN, TWire::Pos(0))}), 0, ""},
  };
  // A fresh port and engine for each case, so no written bytes or counts carry over from the case
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPort port;
    port.Feed(c.sender);
    Z zmodem(port);
    Bytes buffer(c.capacity);
    EXPECT_EQ(zmodem.ReceiveBuffer(buffer.data(), c.capacity), c.result);
    EXPECT_WIRE(port.Written(), c.answers);
    // LastCount bounds the stored text; in the skip and no-file cases it must be 0 for the empty
    // string to match.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + zmodem.LastCount()), c.stored);
  }
}

// The receiver's script acknowledges the whole file after one ZCRCW subpacket. The sender must
// then close the file with an empty ZCRCE subpacket, ZEOF, ZFIN and "OO".
TEST(StrictZModem, TheSenderDeliversNineteenBytesInTheDialogueOfTheProtocol) {
  // Bytes that must be escaped, and two that must not, among plain ones.
  Bytes data = {0x18, 0x11, 0x13, 0x91, 0x93, 0x10, 0x0D};
  const Bytes letters = Text("abcdefghijkl");
  data.insert(data.end(), letters.begin(), letters.end());
  // The fed ZACK at position 19 and the offer's "19" both depend on this length.
  ASSERT_EQ(data.size(), 19u);
  TScriptedPort port;
  // Answers in order: start at 0, all 19 bytes acknowledged, invited to the next file, finished.
  port.Feed(
      Join({TWire::HexHeader(Z::ZRPOS, TWire::Pos(0)), TWire::HexHeader(Z::ZACK, TWire::Pos(19)),
            TWire::HexHeader(Z::ZRINIT, kRinitFlags), TWire::HexHeader(Z::ZFIN, TWire::Pos(0))}));
  Z zmodem(port);
  // 0 is the result for a completed send.
  EXPECT_EQ(zmodem.SendBuffer(data.data(), 19), 0);
  const Bytes escapedData = {0x18, 0x58, 0x18, 0x51, 0x18, 0x53, 0x18, 0xD1,
                             0x18, 0xD3, 0x10, 0x0D, 0x61, 0x62, 0x63, 0x64,
                             0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C};
  EXPECT_WIRE(port.Written(),
              Join({kZfileHeader,
                    TWire::Subpacket(TWire::FileInfo("19"), 'k'),
                    TWire::BinHeader(Z::ZDATA, TWire::Pos(0)),
                    escapedData,
                    {0x18, 0x6B, 0x21, 0x2C, 0x11},  // ZCRCW: the receiver has acknowledged nothing
                    TWire::BinHeader(Z::ZDATA, TWire::Pos(19)),
                    TWire::Subpacket({}, 'h'),
                    TWire::BinHeader(Z::ZEOF, TWire::Pos(19)),
                    TWire::HexHeader(Z::ZFIN, TWire::Pos(0)),
                    Text("OO")}));
}

// With no answer at all, the sender writes only its offer and returns 1.
TEST(StrictZModem, TheSenderGivesUpOnSilenceAndSendsNoFinish) {
  TScriptedPort port;
  port.Silence();
  Z zmodem(port);
  const uint8_t request[] = {3, 0, 0, 0};
  EXPECT_EQ(zmodem.SendBuffer(request, 4), 1);
  EXPECT_WIRE(port.Written(), Join({kZfileHeader, TWire::Subpacket(TWire::FileInfo("4"), 'k')}));
  // The first wait for an answer, after the offer, asks the port for a timeout of 10000.
  EXPECT_EQ(port.ReadTimeouts().front(), 10000);
}

// Every case feeds an offer, a ZDATA and one 'k' subpacket of three bytes. The hook decides what
// the receiver writes before the engine returns kInterrupted.
TEST(StrictZModem, TheBoxsFaultsTakeThePlaceOfItsAnswers) {
  struct {
    const char* name;
    int at;
    Z::THook::TAction action;
    Bytes answers;
  } cases[] = {
      {"ZFIN in place of the ZRPOS", -1, Z::THook::TAction::End,
       Join({kZrinit, TWire::HexHeader(Z::ZFIN, TWire::Pos(0))})},
      {"nothing in place of the ZRPOS", -1, Z::THook::TAction::Stop, kZrinit},
      {"nothing after the first subpacket", 1, Z::THook::TAction::Stop,
       Join({kZrinit, TWire::HexHeader(Z::ZRPOS, TWire::Pos(0))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPort port;
    port.Feed(Join(
        {Offer(5), TWire::BinHeader(Z::ZDATA, TWire::Pos(0)), TWire::Subpacket(Text("abc"), 'k')}));
    Z zmodem(port);
    TActAt hook(c.at, c.action);
    // Sixteen bytes hold the five-byte offer, so the receiver does not answer with ZSKIP.
    uint8_t buffer[16];
    EXPECT_EQ(zmodem.ReceiveBuffer(buffer, sizeof buffer, &hook), Z::kInterrupted);
    EXPECT_WIRE(port.Written(), c.answers);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripted_port.h"
#include "tests/support/recording_reporter.h"
#include "tests/zmodem/script_peer.h"
#include "tests/zmodem/zmodem_wire.h"
#include "zmodem/zmodem.h"

namespace {

using Bytes = TWire::Bytes;
using Z = TZModem;

const Bytes kRinit = {0x00, 0x00, 0x01, 0x2B};

Bytes ZFile(uint32_t length, bool var = false) {
  Bytes out = TWire::BinHeader(Z::ZFILE, Bytes(4, 0), var);
  TWire::Append(out, TWire::Subpacket(TWire::FileInfo(std::to_string(length)), 'k'));
  return out;
}
Bytes Hex(int type, uint32_t pos, bool var = false) {
  return TWire::HexHeader(type, TWire::Pos(pos), var);
}
Bytes Bin(int type, uint32_t pos, bool var = false) {
  return TWire::BinHeader(type, TWire::Pos(pos), var);
}
Bytes Rinit(bool var = false) {
  return TWire::HexHeader(Z::ZRINIT, kRinit, var);
}

// Subpackets cut from `data`: (from, count, end) each.
struct TCut {
  std::size_t from, count;
  char end;
};
Bytes Frame(const Bytes& data, uint32_t at, std::initializer_list<TCut> cuts, bool var = false) {
  Bytes out = Bin(Z::ZDATA, at, var);
  for (const TCut& c : cuts)
    TWire::Append(out, TWire::Subpacket(TWire::Slice(data, c.from, c.count), c.end));
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  TWire::Append(a, b);
  return a;
}

// The receiver asks for data again in the data phase: the sender waits until the line has been
// quiet, so that the requests the rest of its stream would still draw count as one.
TScriptPeer& AskAgain(TScriptPeer& s, uint32_t pos) {
  return s.Peer(Hex(Z::ZRPOS, pos)).Quiet();
}

// The ZFIN exchange that closes a delivered file.
void Finish(TScriptPeer& s, bool var = false) {
  s.Engine(Hex(Z::ZFIN, 0, var)).Peer(Hex(Z::ZFIN, 0, var)).Engine({'O', 'O'});
}

struct TSendRun {
  int result;
  Bytes written;
  int silences;  // waits the sender sat out (only when it made its own engine)
};

TSendRun RunSend(TScriptPeer& script, const Bytes& data, TZModem* engine = nullptr,
                 TScriptedPort* port = nullptr) {
  TScriptedPort ownPort;
  TScriptedPort& p = port ? *port : ownPort;
  TSilenceCounter counter(p);
  TZModem ownEngine(counter);
  TZModem& z = engine ? *engine : ownEngine;
  script.Attach(p);
  const int result = z.ZSendBuffer(data.data(), uint32_t(data.size()), 10);
  p.OnWrite(nullptr);
  return {result, p.Written(), static_cast<int>(counter.silentWaits.size())};
}

// A dialogue in which the file gets through: the sender's bytes match the script exactly,
// and it waits out no more silences than the script holds.
struct TSendCase {
  const char* what;
  Bytes data;
  TScriptPeer script;
};

void ExpectDelivered(std::vector<TSendCase>& cases) {
  for (auto& c : cases) {
    const TSendRun run = RunSend(c.script, c.data);
    EXPECT_EQ(run.result, 0) << c.what;
    EXPECT_WIRE(run.written, c.script.Expected()) << c.what;
    EXPECT_EQ(run.silences, c.script.Quiets()) << c.what;
  }
}

TEST(ZModemSender, DialoguesWithoutErrors) {
  const Bytes d19 = TWire::Pattern(19, 1), d512 = TWire::Pattern(512, 2),
              d1000 = TWire::Pattern(1000, 3), d300 = TWire::Pattern(300, 4);
  std::vector<TSendCase> cases;
  {
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19)).Peer(Rinit());
    Finish(s);
    cases.push_back({"19 bytes", d19, s});
  }
  {
    // The fourth subpacket uses up the frame budget, so it asks for the ZACK.
    TScriptPeer s;
    s.Engine(ZFile(512)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d512, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}}));
    s.Peer(Hex(Z::ZACK, 512));
    s.Engine(Frame(d512, 512, {{512, 0, 'h'}})).Engine(Bin(Z::ZEOF, 512)).Peer(Rinit());
    Finish(s);
    cases.push_back({"512 bytes", d512, s});
  }
  {
    TScriptPeer s;
    s.Engine(ZFile(1000)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d1000, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}}));
    s.Peer(Hex(Z::ZACK, 512));
    s.Engine(
        Frame(d1000, 512, {{512, 128, 'i'}, {640, 128, 'i'}, {768, 128, 'i'}, {896, 104, 'h'}}));
    s.Engine(Bin(Z::ZEOF, 1000)).Peer(Rinit());
    Finish(s);
    cases.push_back({"1000 bytes", d1000, s});
  }
  {
    // A receiver that answers with variable-length headers gets them back from then on.
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0, true));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}}, true)).Peer(Hex(Z::ZACK, 19, true));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}}, true)).Engine(Bin(Z::ZEOF, 19, true));
    s.Peer(Rinit(true));
    Finish(s, true);
    cases.push_back({"variable headers", d19, s});
  }
  {
    // Resuming at 100: the first subpacket is not forced to ask for a ZACK, and the
    // last one ends the frame without asking since the receiver has acknowledged before.
    TScriptPeer s;
    s.Engine(ZFile(300)).Peer(Hex(Z::ZRPOS, 100));
    s.Engine(Frame(d300, 100, {{100, 128, 'i'}, {228, 72, 'h'}})).Engine(Bin(Z::ZEOF, 300));
    s.Peer(Rinit());
    Finish(s);
    cases.push_back({"resume at 100", d300, s});
  }
  {
    // ZRPOS back to 256: the first subpacket of the new frame asks for the ZACK.
    TScriptPeer s;
    s.Engine(ZFile(1000)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d1000, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}}));
    AskAgain(s, 256);
    s.Engine(Frame(d1000, 256, {{256, 128, 'k'}})).Peer(Hex(Z::ZACK, 384));
    s.Engine(
        Frame(d1000, 384, {{384, 128, 'i'}, {512, 128, 'i'}, {640, 128, 'i'}, {768, 128, 'k'}}));
    s.Peer(Hex(Z::ZACK, 896));
    s.Engine(Frame(d1000, 896, {{896, 104, 'h'}})).Engine(Bin(Z::ZEOF, 1000)).Peer(Rinit());
    Finish(s);
    cases.push_back({"ZRPOS back", d1000, s});
  }
  {
    // Noise while waiting: the sender answers ZNAK with the frame's position; a ZACK for
    // another position is ignored; a ZACK after ZEOF waits on without a second ZEOF.
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZNAK, 0));
    s.Engine(Bin(Z::ZNAK, 0)).Peer(Hex(Z::ZACK, 7)).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19));
    s.Peer(Hex(Z::ZACK, 19)).Peer(Rinit());
    Finish(s);
    cases.push_back({"noise and stale acknowledgements", d19, s});
  }
  {
    // ZRINIT to ZFILE: skip what follows it up to the next header; no second ZFILE.
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Rinit()).Peer({'x', 'y'}).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19)).Peer(Rinit());
    Finish(s);
    cases.push_back({"ZRINIT then a header", d19, s});
  }
  {
    // ZRINIT to ZFILE and then a quiet line: offer the file again.
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Rinit()).Quiet();
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19)).Peer(Rinit());
    Finish(s);
    cases.push_back({"ZRINIT then quiet", d19, s});
  }
  {
    // ZRINIT while waiting after a ZCRCW counts as the file taken.
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Rinit());
    Finish(s);
    cases.push_back({"ZRINIT after ZCRCW", d19, s});
  }
  ExpectDelivered(cases);
}

TEST(ZModemSender, RecoversFromLostAndStaleAnswers) {
  const Bytes d19 = TWire::Pattern(19, 1), d1000 = TWire::Pattern(1000, 3),
              d300 = TWire::Pattern(300, 5);
  std::vector<TSendCase> cases;
  {
    // The ZACK of the first frame is lost. The receiver's wait runs out a little after ours
    // and it asks for what it lacks: its late ZRPOS is taken in the second, short look.
    TScriptPeer s;
    s.Engine(ZFile(1000)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d1000, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}}));
    AskAgain(s.Quiet(), 512);
    s.Engine(Frame(d1000, 512, {{512, 128, 'k'}})).Peer(Hex(Z::ZACK, 640));
    s.Engine(Frame(d1000, 640, {{640, 128, 'i'}, {768, 128, 'i'}, {896, 104, 'h'}}));
    s.Engine(Bin(Z::ZEOF, 1000)).Peer(Rinit());
    Finish(s);
    cases.push_back({"lost ZACK, late ZRPOS", d1000, s});
  }
  {
    // The answer to ZEOF comes after our time-out.
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19)).Quiet().Peer(Rinit());
    Finish(s);
    cases.push_back({"late answer to ZEOF", d19, s});
  }
  {
    // ZFILE is lost: the receiver invites again when its own wait runs out, just after ours,
    // and the file is offered again.
    TScriptPeer s;
    s.Engine(ZFile(19)).Quiet().Peer(Rinit()).Quiet();
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19)).Peer(Rinit());
    Finish(s);
    cases.push_back({"lost ZFILE, late invitation", d19, s});
  }
  {
    // A ZFIN left over from the exchange before (the receiver's last ZFIN crossed our
    // "OO") is no answer to ZFILE: the real answer follows it.
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(Z::ZFIN, 0) + Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19)).Peer(Rinit());
    Finish(s);
    cases.push_back({"ZFIN left over before the answer to ZFILE", d19, s});
  }
  {
    // Back to 256 on a ZRPOS, then a ZRPOS for 512 (sent before our resend reached the
    // receiver): it has the data up to 512, which went out before we went back.
    TScriptPeer s;
    s.Engine(ZFile(1000)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d1000, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}}));
    AskAgain(s, 256).Engine(Frame(d1000, 256, {{256, 128, 'k'}}));
    AskAgain(s, 512).Engine(Frame(d1000, 512, {{512, 128, 'k'}}));
    s.Peer(Hex(Z::ZACK, 640));
    s.Engine(Frame(d1000, 640, {{640, 128, 'i'}, {768, 128, 'i'}, {896, 104, 'h'}}));
    s.Engine(Bin(Z::ZEOF, 1000)).Peer(Rinit());
    Finish(s);
    cases.push_back({"ZRPOS for data sent before going back", d1000, s});
  }
  {
    // Eight repeats at 0, then eight at 64: sixteen in one data phase, but only a spot the
    // line keeps damaging ends the transfer. The blocks shrink at the fifth repeat and
    // stay small.
    TScriptPeer s;
    s.Engine(ZFile(300)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d300, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 44, 'k'}}));
    const std::size_t lengths[] = {128, 128, 128, 128, 128, 64, 32, 32, 32};
    for (std::size_t n : lengths) AskAgain(s, 0).Engine(Frame(d300, 0, {{0, n, 'k'}}));
    s.Peer(Hex(Z::ZACK, 32));
    s.Engine(Frame(d300, 32,
                   {{32, 32, 'i'},
                    {64, 32, 'i'},
                    {96, 32, 'i'},
                    {128, 32, 'i'},
                    {160, 32, 'i'},
                    {192, 32, 'i'},
                    {224, 32, 'i'},
                    {256, 32, 'i'},
                    {288, 12, 'h'}}));
    s.Engine(Bin(Z::ZEOF, 300));
    for (int i = 0; i < 9; ++i) AskAgain(s, 64).Engine(Frame(d300, 64, {{64, 32, 'k'}}));
    s.Peer(Hex(Z::ZACK, 96));
    s.Engine(Frame(d300, 96,
                   {{96, 32, 'i'},
                    {128, 32, 'i'},
                    {160, 32, 'i'},
                    {192, 32, 'i'},
                    {224, 32, 'i'},
                    {256, 32, 'i'},
                    {288, 12, 'h'}}));
    s.Engine(Bin(Z::ZEOF, 300)).Peer(Rinit());
    Finish(s);
    cases.push_back({"repeats at two spots", d300, s});
  }
  // Each recovery acts on what it hears; only the line's own silences are waited out.
  ExpectDelivered(cases);
}

// While a frame goes out, the sender listens: a receiver that asks for data again ends the
// frame at once, and what it had not yet handed to the line is never sent. The stream is cut
// only between whole escapes, so the next header's first byte is no escaped byte to the
// receiver. Subpackets whose end went out count as sent; the one cut short does not.
TEST(ZModemSender, ARequestWhileStreamingEndsTheFrame) {
  // Letters need no escapes; 0x18 at index 47 does. The frame goes out as far as 48 bytes
  // beyond the end of its 10-byte ZDATA header, and that 0x18's ZDLE would be its last byte.
  Bytes data(600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('A' + i % 26);
  Bytes escaped = data;
  escaped[47] = 0x18;
  // 48 bytes beyond the end of the first subpacket: inside the second.
  const std::size_t intoSecond =
      Bin(Z::ZDATA, 0).size() + TWire::Subpacket(TWire::Slice(data, 0, 128), 'i').size() + 48;
  const struct {
    const char* what;
    Bytes data;
    std::size_t heardAfter;  // bytes of the frame out when the request is fed
    std::size_t sent;        // bytes of the frame that reach the line
    uint32_t request;
  } cases[] = {
      {"after the first part", data, 58, 58, 0},
      {"a part that would end on a ZDLE takes the escaped byte along", escaped, 58, 59, 0},
      {"inside the second subpacket, for the first one's end", data, intoSecond, intoSecond, 128},
      {"inside the second subpacket, for its own end", data, intoSecond, intoSecond, 256},
  };
  for (const auto& c : cases) {
    const Bytes first =
        Frame(c.data, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}});
    TScriptPeer s;
    s.Engine(ZFile(600)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Bytes(first.begin(), first.begin() + c.heardAfter));
    AskAgain(s, c.request);
    s.Engine(Bytes(first.begin() + c.heardAfter, first.begin() + c.sent));
    const bool delivered = c.request != 256;  // the second subpacket never went out whole
    if (c.request == 0) {
      s.Engine(Frame(c.data, 0, {{0, 128, 'k'}})).Peer(Hex(Z::ZACK, 128));
      s.Engine(
          Frame(c.data, 128, {{128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'i'}, {512, 88, 'h'}}));
    } else if (c.request == 128) {
      s.Engine(Frame(c.data, 128, {{128, 128, 'k'}})).Peer(Hex(Z::ZACK, 256));
      s.Engine(Frame(c.data, 256, {{256, 128, 'i'}, {384, 128, 'i'}, {512, 88, 'h'}}));
    }
    if (delivered) {
      s.Engine(Bin(Z::ZEOF, 600)).Peer(Rinit());
      Finish(s);
    }
    const TSendRun run = RunSend(s, c.data);
    EXPECT_EQ(run.result, delivered ? 0 : 1) << c.what;
    EXPECT_WIRE(run.written, s.Expected()) << c.what;
    if (delivered) {
      EXPECT_EQ(run.silences, s.Quiets()) << c.what;
    }
  }
}

// A receiver that found a bad subpacket asks again for every few bytes that still reach it.
// Until the line is quiet, each of those requests for the same position is the same request:
// one new frame, and no repeat that would shrink the blocks. A request that cannot be read
// brings a ZNAK once the line is quiet, and the receiver's answer to it decides.
TEST(ZModemSender, RequestsUntilTheLineIsQuietCountAsOne) {
  const Bytes data = TWire::Pattern(300, 5);
  const Bytes frame0 = Frame(data, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 44, 'k'}});
  const Bytes damaged = [] {
    Bytes h = Hex(Z::ZRPOS, 0);
    h[9] ^= 0x01;  // a hex digit of the position: the CRC fails
    return h;
  }();
  const struct {
    const char* what;
    Bytes answer;  // what the receiver says after the first frame
    bool nak;      // the sender asks with a ZNAK
  } cases[] = {
      {"six requests in a row",
       Hex(Z::ZRPOS, 0) + Hex(Z::ZRPOS, 0) + Hex(Z::ZRPOS, 0) + Hex(Z::ZRPOS, 0) +
           Hex(Z::ZRPOS, 0) + Hex(Z::ZRPOS, 0),
       false},
      {"a damaged request, then a readable one", damaged + Hex(Z::ZRPOS, 0), false},
      {"only damaged requests", damaged + damaged, true},
  };
  for (const auto& c : cases) {
    TScriptPeer s;
    s.Engine(ZFile(300)).Peer(Hex(Z::ZRPOS, 0)).Engine(frame0).Peer(c.answer).Quiet();
    if (c.nak) s.Engine(Bin(Z::ZNAK, 0)).Peer(Hex(Z::ZRPOS, 0)).Quiet();
    // Blocks of 128: no request counted as a repeat often enough to shrink them.
    s.Engine(Frame(data, 0, {{0, 128, 'k'}})).Peer(Hex(Z::ZACK, 128));
    s.Engine(Frame(data, 128, {{128, 128, 'i'}, {256, 44, 'h'}})).Engine(Bin(Z::ZEOF, 300));
    s.Peer(Rinit());
    Finish(s);
    TScriptedPort port;
    TZModem z(port);
    const TSendRun run = RunSend(s, data, &z, &port);
    EXPECT_EQ(run.result, 0) << c.what;
    EXPECT_WIRE(run.written, s.Expected()) << c.what;
    EXPECT_EQ(z.BlockLength(), 128) << c.what;
  }
}

// Blocks halved at a spot the line kept damaging double again once the receiver has
// acknowledged a kilobyte without asking for anything again.
TEST(ZModemSender, BlocksGrowBackAfterTheErrorsStop) {
  const Bytes data = TWire::Pattern(3000, 8);
  TScriptPeer s;
  s.Engine(ZFile(3000)).Peer(Hex(Z::ZRPOS, 0));
  s.Engine(Frame(data, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}}));
  const std::size_t lengths[] = {128, 128, 128, 128, 128, 64};
  for (std::size_t n : lengths) AskAgain(s, 0).Engine(Frame(data, 0, {{0, n, 'k'}}));
  // The sixth repeat halved the blocks to 32; the first subpacket after it is acknowledged.
  AskAgain(s, 0).Engine(Frame(data, 0, {{0, 32, 'k'}})).Peer(Hex(Z::ZACK, 32));
  // A whole frame of 512 bytes at `at` in blocks of `block`, and its acknowledgement.
  auto frame = [&](uint32_t at, uint32_t block) {
    Bytes f = Bin(Z::ZDATA, at);
    for (uint32_t from = at; from < at + 512; from += block) {
      const char end = from + block == at + 512 ? 'k' : 'i';
      TWire::Append(f, TWire::Subpacket(TWire::Slice(data, from, block), end));
    }
    s.Engine(f).Peer(Hex(Z::ZACK, at + 512));
  };
  // After 32 + 512 + 512 acknowledged bytes in blocks of 32, blocks of 64.
  frame(32, 32);
  frame(544, 32);
  frame(1056, 64);
  TScriptedPort port;
  TZModem z(port);
  s.Peer(Hex(Z::ZCAN, 0));  // enough seen: end the transfer here
  (void)RunSend(s, data, &z, &port);
  EXPECT_WIRE(port.Written(), s.Expected());
  EXPECT_EQ(z.BlockLength(), 64);
}

// The box finds a damaged header or subpacket at its end, and takes all it gets after that as
// garbage until its complaint stops us; the complaint starts a few bytes' time after the end
// has arrived. The sender never has more than 48 bytes beyond such an end out before the line
// has carried the end and 16 bytes more: here the line carries 8 bytes each time the sender
// waits.
TEST(ZModemSender, LittleGoesOutBeyondAnEndBeforeItsComplaintCouldCome) {
  const Bytes data = TWire::Pattern(1000, 3);
  TScriptPeer s;
  std::vector<std::size_t> ends;  // in the wire: the end of each frame's header and subpackets
  s.Engine(ZFile(1000)).Peer(Hex(Z::ZRPOS, 0));
  auto frame = [&](uint32_t at, std::initializer_list<TCut> cuts) {
    Bytes f = Bin(Z::ZDATA, at);
    ends.push_back(s.Expected().size() + f.size());
    for (const TCut& c : cuts) {
      TWire::Append(f, TWire::Subpacket(TWire::Slice(data, c.from, c.count), c.end));
      ends.push_back(s.Expected().size() + f.size());
    }
    s.Engine(f);
  };
  frame(0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}});
  s.Peer(Hex(Z::ZACK, 512));
  frame(512, {{512, 128, 'i'}, {640, 128, 'i'}, {768, 128, 'i'}, {896, 104, 'h'}});
  s.Engine(Bin(Z::ZEOF, 1000)).Peer(Rinit());
  Finish(s);
  TScriptedPort port;
  port.SetLineSpeed(8);
  TZModem z(port);
  const TSendRun run = RunSend(s, data, &z, &port);
  EXPECT_EQ(run.result, 0);
  EXPECT_WIRE(run.written, s.Expected());
  // Bytes the line carries after an end before the receiver's complaint about it can be heard.
  constexpr std::size_t kAnswerTime = 16;
  int beyondAnEnd = 0;  // writes that went past an end whose complaint could still come
  for (const auto& w : port.WriteLog()) {
    for (std::size_t end : ends) {
      if (end + kAnswerTime <= w.carried || end >= w.at + w.length) continue;
      // One byte more where the limit fell behind a ZDLE.
      EXPECT_LE(w.at + w.length - end, 48u + 1) << "write at " << w.at;
      ++beyondAnEnd;
      break;
    }
  }
  EXPECT_GT(beyondAnEnd, 0);
}

// A receiver that never answers again: after the time-out and one short look the transfer
// fails, with nothing offered again, so the failure comes seconds after the time-out. A ZFIN
// in answer to ZFILE gets only the short look for the real answer.
TEST(ZModemSender, SilenceEndsTheTransferAfterOneShortLook) {
  const Bytes d19 = TWire::Pattern(19, 1);
  struct {
    const char* what;
    TScriptPeer script;
    std::vector<int> waits;  // the silent waits sat out, in ms
  } cases[3];
  cases[0].what = "after the data";
  cases[0].script.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
  cases[0].script.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
  cases[0].script.Engine(Frame(d19, 19, {{19, 0, 'h'}}) + Bin(Z::ZEOF, 19)).Quiet().Quiet();
  cases[0].waits = {10000, 3000};
  cases[1].what = "after ZFILE";
  cases[1].script.Engine(ZFile(19)).Quiet().Quiet();
  cases[1].waits = {10000, 3000};
  cases[2].what = "ZFIN to ZFILE";
  cases[2].script.Engine(ZFile(19)).Peer(Hex(Z::ZFIN, 0)).Quiet();
  cases[2].waits = {3000};
  for (auto& c : cases) {
    TScriptedPort port;
    TSilenceCounter counter(port);
    TZModem z(counter);
    c.script.Attach(port);
    EXPECT_EQ(z.ZSendBuffer(d19.data(), 19, 10), 1) << c.what;
    EXPECT_WIRE(port.Written(), c.script.Expected()) << c.what;
    EXPECT_EQ(counter.silentWaits, c.waits) << c.what;
  }
}

// A damaged answer to our ZFIN is most likely the receiver's ZFIN: it waits for "OO" and
// would take another ZFIN of ours as none. It gets "OO"; a receiver that never had our ZFIN
// invites again once its own wait runs out and gets the ZFIN again; one that had it goes on
// to its next file, whose offer is kept for our next receive.
TEST(ZModemSender, ADamagedAnswerToOurZfinGetsTheOverAndOut) {
  const Bytes d19 = TWire::Pattern(19, 1);
  Bytes damagedFin = Hex(Z::ZFIN, 0);
  damagedFin[6] ^= 0x01;
  auto delivered = [&](TScriptPeer& s) {
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    s.Engine(Frame(d19, 0, {{0, 19, 'k'}})).Peer(Hex(Z::ZACK, 19));
    s.Engine(Frame(d19, 19, {{19, 0, 'h'}})).Engine(Bin(Z::ZEOF, 19)).Peer(Rinit());
    s.Engine(Hex(Z::ZFIN, 0)).Peer(damagedFin).Engine({'O', 'O'});
  };
  {
    TScriptPeer s;
    delivered(s);
    s.Quiet().Peer(Rinit());  // it never had our ZFIN: its invitation comes after its wait
    Finish(s);
    const TSendRun run = RunSend(s, d19);
    EXPECT_EQ(run.result, 0);
    EXPECT_WIRE(run.written, s.Expected());
  }
  {
    TScriptPeer s;
    delivered(s);
    const Bytes request = {9, 1, 0, 0};
    s.Peer(TWire::BinHeader(Z::ZFILE, Bytes(4, 0)) + TWire::Subpacket(TWire::FileInfo("4"), 'k'));
    TScriptedPort port;
    TZModem z(port);
    const TSendRun run = RunSend(s, d19, &z, &port);
    EXPECT_EQ(run.result, 0);
    EXPECT_WIRE(run.written, s.Expected());
    // The offer that ended our wait is the next receive's: its answer is our ZRPOS.
    port.ClearWritten();
    TScriptPeer r;
    r.Engine(Rinit()).Engine(Hex(Z::ZRPOS, 0));
    r.Peer(Bin(Z::ZDATA, 0) + TWire::Subpacket(request, 'h') + Bin(Z::ZEOF, 4)).Engine(Rinit());
    r.Peer(Hex(Z::ZFIN, 0)).Engine(Hex(Z::ZFIN, 0)).Peer({'O', 'O'});
    r.Attach(port);
    uint8_t buffer[1024];
    EXPECT_EQ(z.ZReceiveBuffer(buffer, sizeof buffer, 900), 4);
    EXPECT_WIRE(port.Written(), r.Expected());
    EXPECT_EQ(Bytes(buffer, buffer + 4), request);
  }
}

TEST(ZModemSender, EmptyBufferIsAFileOfSizeZero) {
  TScriptPeer s;
  s.Engine(ZFile(0)).Peer(Hex(Z::ZRPOS, 0));
  s.Engine(Frame({}, 0, {{0, 0, 'k'}})).Peer(Hex(Z::ZACK, 0));
  s.Engine(Bin(Z::ZEOF, 0)).Peer(Rinit());
  Finish(s);
  const TSendRun run = RunSend(s, {});
  EXPECT_EQ(run.result, 0);
  EXPECT_WIRE(run.written, s.Expected());
}

TEST(ZModemSender, SkippedOrRefusedFileCountsAsDelivered) {
  for (int answer : {Z::ZSKIP, Z::ZFERR}) {
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(answer, 0));
    Finish(s);
    const TSendRun run = RunSend(s, TWire::Pattern(19));
    EXPECT_EQ(run.result, 0) << answer;
    EXPECT_WIRE(run.written, s.Expected()) << answer;
  }
}

TEST(ZModemSender, CrcAnswersCoverOneByteLessThanAsked) {
  const Bytes data = TWire::Pattern(20, 9);
  // (position asked, bytes covered): 0 and positions beyond the end cover everything.
  const struct {
    uint32_t position;
    std::size_t covered;
  } asks[] = {{0, 20}, {10, 9}, {10, 9}, {20, 19}, {1, 0}, {25, 20}};
  TScriptPeer s;
  s.Engine(ZFile(20));
  for (const auto& a : asks) {
    s.Peer(Hex(Z::ZCRC, a.position));
    s.Engine(Bin(Z::ZCRC, TWire::Crc32(data.data(), a.covered)));
  }
  s.Peer(Hex(Z::ZSKIP, 0));
  Finish(s);
  const TSendRun run = RunSend(s, data);
  EXPECT_EQ(run.result, 0);
  EXPECT_WIRE(run.written, s.Expected());
}

TEST(ZModemSender, RepeatedZrposShrinksBlocksThenGivesUp) {
  const Bytes data = TWire::Pattern(300, 5);
  // Subpacket length after each ZRPOS 0; the first ZRPOS is no repeat. The thirteenth
  // repeat (the fourteenth ZRPOS) ends the transfer.
  const std::size_t lengths[] = {128, 128, 128, 128, 128, 64, 32, 32, 32, 32, 32, 32, 32};
  TScriptPeer s;
  s.Engine(ZFile(300)).Peer(Hex(Z::ZRPOS, 0));
  s.Engine(Frame(data, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 44, 'k'}}));
  for (std::size_t n : lengths) AskAgain(s, 0).Engine(Frame(data, 0, {{0, n, 'k'}}));
  AskAgain(s, 0);
  TScriptedPort port;
  TZModem z(port);
  const TSendRun run = RunSend(s, data, &z, &port);
  EXPECT_EQ(run.result, 1);
  EXPECT_WIRE(run.written, s.Expected());  // in particular no ZFIN
  EXPECT_EQ(z.BlockLength(), 32);

  // The next transfer of the session keeps the small blocks.
  port.ClearWritten();
  const Bytes next = TWire::Pattern(40, 6);
  TScriptPeer s2;
  s2.Engine(ZFile(40)).Peer(Hex(Z::ZRPOS, 0));
  s2.Engine(Frame(next, 0, {{0, 32, 'i'}, {32, 8, 'k'}})).Peer(Hex(Z::ZACK, 40));
  s2.Engine(Frame(next, 40, {{40, 0, 'h'}})).Engine(Bin(Z::ZEOF, 40)).Peer(Rinit());
  Finish(s2);
  const TSendRun run2 = RunSend(s2, next, &z, &port);
  EXPECT_EQ(run2.result, 0);
  EXPECT_WIRE(run2.written, s2.Expected());
}

TEST(ZModemSender, FailuresSendNoZfin) {
  const Bytes d19 = TWire::Pattern(19, 1);
  const Bytes d600 = TWire::Pattern(600, 2);
  const Bytes cancel(5, 0x18);
  const Bytes frame19 = Frame(d19, 0, {{0, 19, 'k'}});
  const Bytes frame600 =
      Frame(d600, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}});
  const struct {
    const char* what;
    Bytes data;
    Bytes answerToZfile;  // empty: a quiet line
    Bytes answerToData;
  } cases[] = {
      {"ZRPOS beyond the end", d19, Hex(Z::ZRPOS, 20), {}},
      {"cancel to ZFILE", d19, cancel, {}},
      {"ZABORT to ZFILE", d19, Hex(Z::ZABORT, 0), {}},
      {"silence to ZFILE", d19, {}, {}},
      {"cancel in the data phase", d19, Hex(Z::ZRPOS, 0), cancel},
      {"ZABORT in the data phase", d19, Hex(Z::ZRPOS, 0), Hex(Z::ZABORT, 0)},
      {"ZFIN in the data phase", d19, Hex(Z::ZRPOS, 0), Hex(Z::ZFIN, 0)},
      {"silence in the data phase", d19, Hex(Z::ZRPOS, 0), {}},
      // A receiver that counts more bytes than were ever sent has stored something else
      // (two subpackets that ran together when the ZDLE between them was lost).
      {"ZRPOS beyond what was sent", d600, Hex(Z::ZRPOS, 0), Hex(Z::ZRPOS, 700)},
      {"ZACK beyond what was sent", d600, Hex(Z::ZRPOS, 0), Hex(Z::ZACK, 515)},
  };
  for (const auto& c : cases) {
    TScriptPeer s;
    s.Engine(ZFile(uint32_t(c.data.size())));
    // A silence is the time-out and the short second look.
    if (c.answerToZfile.empty()) {
      s.Quiet().Quiet();
    } else {
      s.Peer(c.answerToZfile);
    }
    if (c.answerToZfile == Hex(Z::ZRPOS, 0)) {
      s.Engine(c.data == d19 ? frame19 : frame600);
      if (c.answerToData.empty()) {
        s.Quiet().Quiet();
      } else {
        s.Peer(c.answerToData);
      }
    }
    const TSendRun run = RunSend(s, c.data);
    EXPECT_EQ(run.result, 1) << c.what;
    EXPECT_WIRE(run.written, s.Expected()) << c.what;
  }
}

TEST(ZModemSender, GivesUpAfter99FileOffers) {
  TScriptPeer s;
  for (int i = 0; i < 99; ++i) s.Engine(ZFile(5)).Peer(Hex(Z::ZNAK, 0));
  const TSendRun run = RunSend(s, TWire::Pattern(5));
  EXPECT_EQ(run.result, 1);
  EXPECT_WIRE(run.written, s.Expected());
}

TEST(ZModemSender, StopRequestEndsTheTransfer) {
  // Before the first header wait: one ZFILE and nothing more.
  {
    TScriptPeer s;
    s.Engine(ZFile(19)).Peer(Hex(Z::ZRPOS, 0));
    TScriptedPort port;
    TZModem z(port);
    z.SetStopRequest(-2);
    const TSendRun run = RunSend(s, TWire::Pattern(19), &z, &port);
    EXPECT_EQ(run.result, 1);
    EXPECT_WIRE(run.written, s.Expected());
  }
  // Raised while the sender waits for a ZACK: the next frame's header is the last thing
  // written, no subpacket follows.
  {
    const Bytes data = TWire::Pattern(1000, 3);
    TScriptedPort port;
    port.HideInput(true);  // its answers are fed ahead of time
    TZModem z(port);
    const Bytes before =
        ZFile(1000) +
        Frame(data, 0, {{0, 128, 'i'}, {128, 128, 'i'}, {256, 128, 'i'}, {384, 128, 'k'}});
    port.Feed(Hex(Z::ZRPOS, 0));
    port.Feed(Hex(Z::ZACK, 512));
    port.OnWrite([&](TScriptedPort& p, const uint8_t*, std::size_t) {
      if (p.Written().size() >= before.size()) z.SetStopRequest(-2);
    });
    EXPECT_EQ(z.ZSendBuffer(data.data(), 1000, 400), 1);
    EXPECT_WIRE(port.Written(), before + Bin(Z::ZDATA, 512));
  }
}

TEST(ZModemSender, FailedPortEndsTheWaitInsteadOfSpinning) {
  // The receiver answers, then the line dies (an unplugged adapter): in the data phase the
  // transfer fails; in the closing ZFIN exchange of a skipped file the file stays delivered.
  const Bytes data = TWire::Pattern(19);
  const struct {
    const char* what;
    Bytes answer;
    int result;
    Bytes last;  // all that is written once the reads fail
  } cases[] = {
      {"data phase", Hex(Z::ZRPOS, 0), 1, Frame(data, 0, {{0, 19, 'k'}})},
      {"closing exchange", Hex(Z::ZSKIP, 0), 0, Hex(Z::ZFIN, 0)},
  };
  for (const auto& c : cases) {
    TScriptedPort port;
    TZModem z(port);
    port.Feed(c.answer);
    const std::size_t zfile = ZFile(19).size();
    port.OnWrite([&](TScriptedPort& p, const uint8_t*, std::size_t) {
      if (p.Written().size() > zfile) {
        p.FailReads(true);
        // An engine that never gives up would write for ever; end it here.
        if (p.Written().size() > zfile + 5000) {
          p.FailReads(false);
          p.Feed(Bytes(5, 0x18));
        }
      }
    });
    EXPECT_EQ(z.ZSendBuffer(data.data(), 19, 10), c.result) << c.what;
    // One frame or one ZFIN, nothing after it.
    EXPECT_WIRE(Bytes(port.Written().begin() + zfile, port.Written().end()), c.last) << c.what;
  }
}

TEST(ZModemSender, ProgressOnChannelTwoInPercentModulo100) {
  const struct {
    uint32_t length;
    std::vector<int32_t> positions;
  } cases[] = {
      {1000, {0, 12, 25, 38, 51, 64, 76, 89}},
      {512, {0, 25, 50, 75, 0}},
      // The empty subpacket at 19 would show 0 again: a figure is reported once.
      {19, {0}},
      {0, {0}},
  };
  for (const auto& c : cases) {
    TRecordingReporter reporter;

    const Bytes data = TWire::Pattern(c.length);
    TScriptedPort port;
    port.HideInput(true);  // its answers are fed ahead of time
    TZModem z(port);
    // A receiver that acknowledges whatever the sender has sent.
    port.Feed(Hex(Z::ZRPOS, 0));
    for (uint32_t at = 512; at < c.length; at += 512) port.Feed(Hex(Z::ZACK, at));
    port.Feed(Hex(Z::ZACK, c.length));
    if (c.length % 512 == 0 && c.length > 0) port.Feed(Hex(Z::ZACK, c.length));
    port.Feed(Rinit());
    port.Feed(Hex(Z::ZFIN, 0));
    EXPECT_EQ(z.ZSendBuffer(data.data(), c.length, 400), 0) << c.length;
    // Channel 2 only, and the maximum (100, set by the session) kept with -1.
    std::vector<TRecordingReporter::TProgress> want;
    for (int32_t pos : c.positions) want.push_back({2, pos, -1});
    EXPECT_EQ(reporter.progress, want) << c.length;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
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
constexpr std::size_t kGuard = 64;

Bytes operator+(Bytes a, const Bytes& b) {
  TWire::Append(a, b);
  return a;
}
Bytes Hex(int type, uint32_t pos) {
  return TWire::HexHeader(type, TWire::Pos(pos));
}
Bytes Bin(int type, uint32_t pos) {
  return TWire::BinHeader(type, TWire::Pos(pos));
}
Bytes Rinit(uint8_t flags = 0x2B) {
  return TWire::HexHeader(Z::ZRINIT, {0, 0, 1, flags});
}
Bytes Skip() {
  return TWire::HexHeader(Z::ZSKIP, kRinit);
}
Bytes Sub(const Bytes& data, char end) {
  return TWire::Subpacket(data, end);
}
Bytes ZFile(const std::string& info) {
  return Bin(Z::ZFILE, 0) + TWire::Subpacket(TWire::FileInfo(info), 'k');
}
// The sender's side of the close: ZFIN, our ZFIN, then 'O' 'O'.
void Finish(TScriptPeer& s) {
  s.Peer(Hex(Z::ZFIN, 0)).Engine(Hex(Z::ZFIN, 0)).Peer({'O', 'O'});
}

struct TReceiveRun {
  int result;
  Bytes written;
  Bytes buffer;                  // capacity bytes, then the guard
  std::vector<int> silentWaits;  // waits sat out, in ms (only when it made its own engine)
};

TReceiveRun RunReceive(TScriptPeer& script, uint32_t capacity, TZModem* engine = nullptr,
                       TScriptedPort* port = nullptr) {
  TScriptedPort ownPort;
  TScriptedPort& p = port ? *port : ownPort;
  TSilenceCounter counter(p);
  TZModem ownEngine(counter);
  TZModem& z = engine ? *engine : ownEngine;
  p.ClearWritten();
  script.Attach(p);
  Bytes buffer(capacity + kGuard, 0xEE);
  const int result = z.ZReceiveBuffer(buffer.data(), capacity, 1000);
  p.OnWrite(nullptr);
  return {result, p.Written(), buffer, counter.silentWaits};
}

TEST(ZModemReceiver, Dialogues) {
  const Bytes abc = {'a', 'b', 'c'};
  const Bytes d40 = TWire::Pattern(40, 8);
  struct TCase {
    const char* what;
    TScriptPeer script;
    int result;
    Bytes data;
  };
  std::vector<TCase> cases;
  {
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    Finish(s);
    cases.push_back({"3 bytes", s, 3, abc});
  }
  {
    // ZCRCG: no answer; ZCRCQ: ZACK; ZCRCW: XON and ZACK; ZCRCE: no answer.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("40")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(TWire::Slice(d40, 0, 10), 'i') +
           Sub(TWire::Slice(d40, 10, 10), 'j') + Sub(TWire::Slice(d40, 20, 10), 'k'));
    s.Engine(Hex(Z::ZACK, 20) + Bytes{0x11} + Hex(Z::ZACK, 30));
    s.Peer(Bin(Z::ZDATA, 30) + Sub(TWire::Slice(d40, 30, 10), 'h') + Bin(Z::ZEOF, 40));
    s.Engine(Rinit());
    Finish(s);
    cases.push_back({"answers to the subpacket ends", s, 40, d40});
  }
  {
    // A ZDATA for a position we do not have: attention string (empty) and ZRPOS again.
    // A ZEOF at a wrong position is ignored without a reply.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 2) + Sub(abc, 'h')).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 2) + Bin(Z::ZEOF, 3)).Engine(Rinit());
    Finish(s);
    cases.push_back({"wrong ZDATA and ZEOF positions", s, 3, abc});
  }
  {
    // A header wait that times out is retried with ZRPOS; the file completes, result 2.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0)).Quiet();
    s.Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    Finish(s);
    cases.push_back({"time-out on the way", s, 2, abc});
  }
  {
    TScriptPeer s;
    s.Engine(Rinit()).Peer(Hex(Z::ZFREECNT, 0)).Engine(Hex(Z::ZACK, 1000000));
    Finish(s);
    cases.push_back({"ZFREECNT", s, 0, {}});
  }
  {
    TScriptPeer s;
    s.Engine(Rinit());
    Finish(s);
    cases.push_back({"ZFIN first", s, 0, {}});
  }
  {
    // The 'O' never comes: ZFIN is offered three times, the result stands.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(Hex(Z::ZFIN, 0));
    s.Engine(Hex(Z::ZFIN, 0)).Quiet().Engine(Hex(Z::ZFIN, 0)).Quiet().Engine(Hex(Z::ZFIN, 0));
    cases.push_back({"ZFIN unanswered", s, 0, {}});
  }
  {
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("2000")).Engine(Skip());
    Finish(s);
    cases.push_back({"announced size above the capacity", s, -1, {}});
  }
  {
    // ZRQINIT and noise: invite again. A ZFILE whose subpacket is damaged: ZNAK.
    Bytes damaged = ZFile("3");
    damaged[20] ^= 0x01;
    TScriptPeer s;
    s.Engine(Rinit()).Peer(Hex(Z::ZRQINIT, 0)).Engine(Rinit()).Peer(damaged);
    s.Engine(TWire::HexHeader(Z::ZNAK, kRinit)).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    Finish(s);
    cases.push_back({"ZRQINIT and a damaged ZFILE", s, 3, abc});
  }
  {
    // The sender repeats ZFILE during the transfer: drop it and ask again.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0)).Peer(ZFile("3"));
    s.Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    Finish(s);
    cases.push_back({"repeated ZFILE", s, 3, abc});
  }
  {
    // Two files in one session land one after the other.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    s.Peer(ZFile("2")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub({'x', 'y'}, 'h') + Bin(Z::ZEOF, 2)).Engine(Rinit());
    Finish(s);
    cases.push_back({"two files", s, 5, {'a', 'b', 'c', 'x', 'y'}});
  }
  {
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0)).Peer(Bytes(5, 0x18));
    cases.push_back({"cancel", s, -1, {}});
  }
  for (auto& c : cases) {
    const TReceiveRun run = RunReceive(c.script, 1024);
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_WIRE(run.written, c.script.Expected()) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, 0, c.data.size()), c.data) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, 1024, kGuard), Bytes(kGuard, 0xEE)) << c.what;
  }
}

// A copy of `bytes` with bit 0 of the byte at `at` inverted.
Bytes Flipped(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

TEST(ZModemReceiver, RecoversFromDamagedAndStaleFrames) {
  const Bytes abc = {'a', 'b', 'c'};
  const Bytes d600 = TWire::Pattern(600, 21);
  auto slice = [&](std::size_t from, std::size_t n) { return TWire::Slice(d600, from, n); };
  // The first frame of 600 bytes and what a sender streams after going back to 0.
  const Bytes frame0 = Bin(Z::ZDATA, 0) + Sub(slice(0, 128), 'i') + Sub(slice(128, 128), 'i') +
                       Sub(slice(256, 128), 'i') + Sub(slice(384, 128), 'k');
  const Bytes resent0 = Bin(Z::ZDATA, 0) + Sub(slice(0, 128), 'k');
  const Bytes rest = Bin(Z::ZDATA, 128) + Sub(slice(128, 128), 'i') + Sub(slice(256, 128), 'i') +
                     Sub(slice(384, 128), 'i') + Sub(slice(512, 88), 'h') + Bin(Z::ZEOF, 600);
  // The 600 bytes taken from a resend at 0.
  auto fromResend = [&](TScriptPeer& s) {
    s.Peer(resent0).Engine(Bytes{0x11} + Hex(Z::ZACK, 128)).Peer(rest).Engine(Rinit());
    Finish(s);
  };
  // Two subpackets whose ZDLE between them was lost: their CRC checks as one. (ZDLE 'i'
  // never stands for a data byte.)
  Bytes merged = Sub(slice(0, 128), 'i');
  const Bytes end = {0x18, 'i'};
  merged.erase(std::search(merged.begin(), merged.end(), end.begin(), end.end()));
  constexpr int kShort = 1000, kFull = 10000;  // the receiver's waits, in ms
  struct TCase {
    const char* what;
    TScriptPeer script;
    int result;
    Bytes data;
    std::vector<int> silentWaits;
  };
  std::vector<TCase> cases;
  {
    // One ZRPOS for a damaged subpacket; the rest of its frame, far more than ten bytes,
    // passes without another.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("600")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Flipped(frame0, 40)).Engine(Hex(Z::ZRPOS, 0));
    fromResend(s);
    cases.push_back({"damaged subpacket", s, 600, d600, {}});
  }
  {
    // A ZDATA header with a bad CRC: ZRPOS at once, its subpackets pass.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("600")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Flipped(frame0, 5)).Engine(Hex(Z::ZRPOS, 0));
    fromResend(s);
    cases.push_back({"damaged ZDATA header", s, 600, d600, {}});
  }
  {
    // A ZDATA header whose kind byte is hit reads as garbage: the first ten bytes of it
    // bring the ZRPOS (nothing was streaming before), the rest passes.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("600")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Flipped(frame0, 2)).Engine(Hex(Z::ZRPOS, 0));
    fromResend(s);
    cases.push_back({"ZDATA header turned to garbage", s, 600, d600, {}});
  }
  {
    // The resend is lost too: once the line has been quiet for a moment the receiver asks
    // again, and that short wait does not count as a header wait that timed out.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("600")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Flipped(frame0, 40)).Engine(Hex(Z::ZRPOS, 0)).Quiet().Engine(Hex(Z::ZRPOS, 0));
    fromResend(s);
    cases.push_back({"resend lost", s, 600, d600, {kShort}});
  }
  {
    // The lost ZDLE of a subpacket end: the two subpackets are refused, not stored as one.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("600")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + merged + Sub(slice(128, 128), 'k')).Engine(Hex(Z::ZRPOS, 0));
    fromResend(s);
    cases.push_back({"two subpackets run together", s, 600, d600, {}});
  }
  {
    // A frame of data already taken (a sender that went back on a stale request): the
    // receiver says where it is, with no ZRPOS, and lets the frame pass.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("600")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(resent0).Engine(Bytes{0x11} + Hex(Z::ZACK, 128));
    s.Peer(resent0).Engine(Hex(Z::ZACK, 128)).Peer(rest).Engine(Rinit());
    Finish(s);
    cases.push_back({"data already taken", s, 600, d600, {}});
  }
  {
    // A damaged ZEOF: the receiver asks for the end again.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Flipped(Bin(Z::ZEOF, 3), 4));
    s.Engine(Hex(Z::ZRPOS, 3)).Peer(Bin(Z::ZDATA, 3) + Sub({}, 'h') + Bin(Z::ZEOF, 3));
    s.Engine(Rinit());
    Finish(s);
    cases.push_back({"damaged ZEOF", s, 3, abc, {}});
  }
  {
    // A ZEOF that no longer reads as a header: its ZPAD hit, or its kind turned into that of
    // a longer header whose rest never comes. The sender waits for an answer no longer than
    // we would wait for the rest: once the line has been quiet for a moment, the receiver
    // asks for the end again.
    Bytes longKind = Bin(Z::ZEOF, 3);
    longKind.at(2) ^= 0x20;
    for (const Bytes& eof : {Flipped(Bin(Z::ZEOF, 3), 0), longKind}) {
      TScriptPeer s;
      s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
      s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + eof);
      s.Engine(Hex(Z::ZRPOS, 3)).Peer(Bin(Z::ZDATA, 3) + Sub({}, 'h') + Bin(Z::ZEOF, 3));
      s.Engine(Rinit());
      Finish(s);
      cases.push_back({"ZEOF no longer a header", s, 3, abc, {kShort}});
    }
  }
  {
    // After the file, a frame sent again before the sender heard the invitation passes
    // without an answer: that invitation answers its ZEOF too, and another would only draw
    // a second ZFIN from the sender.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3));
    Finish(s);
    cases.push_back({"frame sent again after the file", s, 3, abc, {}});
  }
  {
    // A damaged ZFILE before the file: a ZNAK brings it again at once; the rest of it
    // passes without more answers.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(Flipped(ZFile("3"), 2)).Engine(TWire::HexHeader(Z::ZNAK, kRinit));
    s.Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    Finish(s);
    cases.push_back({"damaged ZFILE", s, 3, abc, {}});
  }
  {
    // A ZFIN left over from the exchange before, then a sender that starts its file: the
    // ZFIN is answered, and the ZFILE that follows is taken whole.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(Hex(Z::ZFIN, 0)).Engine(Hex(Z::ZFIN, 0)).Peer(ZFile("3"));
    s.Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    Finish(s);
    cases.push_back({"ZFIN left over before the file", s, 3, abc, {}});
  }
  {
    // The first 'O' damaged: the second one ends the exchange, no ZFIN goes out again.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    s.Peer(Hex(Z::ZFIN, 0)).Engine(Hex(Z::ZFIN, 0)).Peer({'O' ^ 0x01, 'O'});
    cases.push_back({"damaged 'O'", s, 3, abc, {}});
  }
  {
    // Both 'O's damaged: still the sender's answer, and no ZFIN goes out again (the sender
    // has moved on, and would take it as the end of what it does next).
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    s.Peer(Hex(Z::ZFIN, 0)).Engine(Hex(Z::ZFIN, 0)).Peer({'O' ^ 0x01, 'O' ^ 0x40});
    cases.push_back({"both 'O's damaged", s, 3, abc, {}});
  }
  {
    // The sender's second ZFIN crossed our answer to its first (an invitation of ours had
    // crossed that one): its "OO" to our answer follows, and that ends it.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    s.Peer(Hex(Z::ZFIN, 0)).Engine(Hex(Z::ZFIN, 0)).Peer(Hex(Z::ZFIN, 0) + Bytes{'O', 'O'});
    cases.push_back({"second ZFIN crossing our answer", s, 3, abc, {}});
  }
  {
    // A second ZFIN and then silence: the sender never had our answer; it gets another.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
    s.Peer(Hex(Z::ZFIN, 0)).Engine(Hex(Z::ZFIN, 0)).Peer(Hex(Z::ZFIN, 0)).Quiet();
    s.Engine(Hex(Z::ZFIN, 0)).Peer({'O', 'O'});
    cases.push_back({"second ZFIN after our lost answer", s, 3, abc, {500}});
  }
  {
    // The sender's ZFIN is lost and it turns to waiting for a file of ours: its
    // invitation ends the exchange, the file stands.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit()).Peer(Rinit());
    cases.push_back({"sender turned receiver", s, 3, abc, {}});
  }
  {
    // The sender falls silent after the file: fifteen invitations, then the file stands.
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0));
    s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3));
    for (int i = 0; i < 15; ++i) s.Engine(Rinit()).Quiet();
    cases.push_back({"silence after the file", s, 3, abc, std::vector<int>(15, kShort)});
  }
  for (auto& c : cases) {
    const TReceiveRun run = RunReceive(c.script, 1024);
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_WIRE(run.written, c.script.Expected()) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, 0, c.data.size()), c.data) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, 1024, kGuard), Bytes(kGuard, 0xEE)) << c.what;
    EXPECT_EQ(run.silentWaits, c.silentWaits) << c.what;
  }
  // For comparison: a wait with nothing expected on its way is the full one.
  TScriptPeer s;
  s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0)).Quiet().Engine(Hex(Z::ZRPOS, 0));
  s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
  Finish(s);
  const TReceiveRun run = RunReceive(s, 1024);
  EXPECT_EQ(run.result, 2);
  EXPECT_EQ(run.silentWaits, std::vector<int>{kFull});
}

// Our own file has just gone out, and its receiver may still be repeating its ZFIN while it
// waits for our "OO" (up to three times). Before the next file is offered, those are left
// unanswered: our ZFIN would reach the box's sender as the answer to its ZFILE and end it.
TEST(ZModemReceiver, ZfinsLeftFromOurOwnFileAreNotAnswered) {
  const Bytes abc = {'a', 'b', 'c'};
  TScriptedPort port;
  TZModem z(port);
  {
    TScriptPeer s;
    s.Engine(Bin(Z::ZFILE, 0) + TWire::Subpacket(TWire::FileInfo("0"), 'k'));
    s.Peer(Hex(Z::ZRPOS, 0)).Engine(Bin(Z::ZDATA, 0) + Sub({}, 'k')).Peer(Hex(Z::ZACK, 0));
    s.Engine(Bin(Z::ZEOF, 0)).Peer(Rinit()).Engine(Hex(Z::ZFIN, 0)).Peer(Hex(Z::ZFIN, 0));
    s.Engine({'O', 'O'});
    s.Attach(port);
    ASSERT_EQ(z.ZSendBuffer(nullptr, 0, 10), 0);
    port.OnWrite(nullptr);
  }
  TScriptPeer s;
  s.Engine(Rinit()).Peer(Hex(Z::ZFIN, 0) + Hex(Z::ZFIN, 0) + ZFile("3"));
  s.Engine(Hex(Z::ZRPOS, 0));
  s.Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3)).Engine(Rinit());
  Finish(s);
  const TReceiveRun run = RunReceive(s, 1024, &z, &port);
  EXPECT_EQ(run.result, 3);
  EXPECT_WIRE(run.written, s.Expected());
  EXPECT_EQ(TWire::Slice(run.buffer, 0, 3), abc);
}

TEST(ZModemReceiver, SenderSkipIsLogged) {
  TRecordingReporter log;
  TScriptPeer s;
  s.Engine(Rinit()).Peer(ZFile("3")).Engine(Hex(Z::ZRPOS, 0)).Peer(Hex(Z::ZSKIP, 0));
  s.Engine(Rinit());
  Finish(s);
  const TReceiveRun run = RunReceive(s, 1024);
  EXPECT_EQ(run.result, 0);
  EXPECT_WIRE(run.written, s.Expected());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Sender SKIPPED file"});
}

TEST(ZModemReceiver, PersistentErrorsEndTheTransfer) {
  // Twenty damaged headers are retried; the twenty-first ends it with the log line.
  Bytes damaged = Hex(Z::ZDATA, 0);
  damaged[6] = damaged[6] == '1' ? '2' : '1';
  TRecordingReporter log;
  TScriptPeer s;
  s.Engine(Rinit()).Peer(ZFile("3"));
  for (int i = 0; i < 21; ++i) s.Engine(Hex(Z::ZRPOS, 0)).Peer(damaged);
  const TReceiveRun run = RunReceive(s, 1024);
  EXPECT_EQ(run.result, -1);
  EXPECT_WIRE(run.written, s.Expected());
  EXPECT_EQ(log.lines, std::vector<std::string>{"Persistent CRC or other ERROR"});
}

TEST(ZModemReceiver, AttentionStringAndEscapedControls) {
  // ZSINIT asks for escaped control characters and leaves an attention string; 0xDD and
  // 0xDE in it do nothing when it is sent.
  const Bytes attention = {0x03, 0xDD, 'A', 0xDE, 0x00};
  const Bytes abc = {'a', 'b', 'c'};
  const bool esc = true;
  TScriptPeer s;
  s.Engine(Rinit());
  s.Peer(TWire::BinHeader(Z::ZSINIT, {0, 0, 0, 0x40}, false, esc) +
         TWire::Subpacket(attention, 'k', esc));
  s.Engine(Hex(Z::ZACK, 1));
  s.Peer(TWire::BinHeader(Z::ZFILE, Bytes(4, 0), false, esc) +
         TWire::Subpacket(TWire::FileInfo("3"), 'k', esc));
  s.Engine(Hex(Z::ZRPOS, 0));
  // Raw control bytes on the line are now noise and skipped.
  s.Peer(TWire::BinHeader(Z::ZDATA, TWire::Pos(1), false, esc));
  s.Engine(Bytes{0x03, 'A'} + Hex(Z::ZRPOS, 0));
  s.Peer(TWire::BinHeader(Z::ZDATA, TWire::Pos(0), false, esc) + Bytes{0x05, 0x10} +
         TWire::Subpacket(abc, 'h', esc) + TWire::BinHeader(Z::ZEOF, TWire::Pos(3), false, esc));
  s.Engine(Rinit(0x6B));
  Finish(s);
  TScriptedPort port;
  TZModem z(port);
  const TReceiveRun run = RunReceive(s, 1024, &z, &port);
  EXPECT_EQ(run.result, 3);
  EXPECT_WIRE(run.written, s.Expected());
  EXPECT_EQ(TWire::Slice(run.buffer, 0, 3), abc);
  EXPECT_TRUE(z.EscapeControls());
  EXPECT_STREQ(z.AttentionString(),
               "\x03\xDD"
               "A\xDE");
}

TEST(ZModemReceiver, MoreDataThanTheBufferHoldsIsRefused) {
  const Bytes d20 = TWire::Pattern(20, 2);
  const struct {
    const char* what;
    uint32_t capacity;
    std::vector<std::pair<std::string, Bytes>> files;  // announced size, data sent
    Bytes kept;
  } cases[] = {
      {"one file larger than announced", 16, {{"10", d20}}, {}},
      {"a file with no size", 16, {{"", d20}}, {}},
      {"two files together too large",
       16,
       {{"10", TWire::Slice(d20, 0, 10)}, {"10", TWire::Slice(d20, 10, 10)}},
       TWire::Slice(d20, 0, 10)},
  };
  for (const auto& c : cases) {
    TRecordingReporter log;
    TScriptPeer s;
    s.Engine(Rinit());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const Bytes& data = c.files[i].second;
      s.Peer(ZFile(c.files[i].first)).Engine(Hex(Z::ZRPOS, 0));
      s.Peer(Bin(Z::ZDATA, 0) + Sub(data, 'k'));
      if (i + 1 < c.files.size()) {
        s.Engine(Bytes{0x11} + Hex(Z::ZACK, uint32_t(data.size())));
        s.Peer(Bin(Z::ZDATA, uint32_t(data.size())) + Sub({}, 'h') +
               Bin(Z::ZEOF, uint32_t(data.size())));
        s.Engine(Rinit());
      }
    }
    // Refused like an oversized file: ZSKIP in place of the next invitation.
    s.Engine(Skip());
    Finish(s);
    const TReceiveRun run = RunReceive(s, c.capacity);
    EXPECT_EQ(run.result, -1) << c.what;
    EXPECT_WIRE(run.written, s.Expected()) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, 0, c.kept.size()), c.kept) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, c.kept.size(), c.capacity - c.kept.size() + kGuard),
              Bytes(c.capacity - c.kept.size() + kGuard, 0xEE))
        << c.what;
    EXPECT_EQ(log.lines, std::vector<std::string>{"Sender sent more than the buffer holds"})
        << c.what;
  }
}

TEST(ZModemReceiver, StopRequestSendsNothing) {
  TScriptedPort port;
  TZModem z(port);
  z.SetStopRequest(-2);
  uint8_t buffer[16];
  EXPECT_EQ(z.ZReceiveBuffer(buffer, sizeof buffer, 900), -1);
  EXPECT_TRUE(port.Written().empty());
}

// --- Senders that check with CRC-32 ---

// A file offer as a ZModem program on a computer makes it once we offer CANFC32: a 'C'
// header, then name, zero, size and more fields in a CRC-32 subpacket of its own length.
Bytes ZFile32(const std::string& name, const std::string& fields) {
  Bytes info(name.begin(), name.end());
  info.push_back(0);
  info.insert(info.end(), fields.begin(), fields.end());
  info.push_back(0);
  return TWire::BinHeader32(Z::ZFILE, Bytes(4, 0)) + TWire::Subpacket32(info, 'k');
}
Bytes Bin32(int type, uint32_t pos) {
  return TWire::BinHeader32(type, TWire::Pos(pos));
}
Bytes Sub32(const Bytes& data, char end) {
  return TWire::Subpacket32(data, end);
}

TEST(ZModemReceiver, WholeFileFromASenderWithCrc32) {
  // Bytes that must be escaped, and plain letters at 10..20 where a bit is flipped once.
  const Bytes d40 = {0x18, 0x11, 0x13, 0x0D, 0x98, 0x91, 0x93, 0x8D, 0x7F, 0xFF,
                     'k',  'l',  'm',  'n',  'o',  'p',  'q',  'r',  's',  't',
                     0x18, 0x18, 0x11, 0x91, 0x13, 0x93, 0x0D, 0x8D, 0x98, 0x10,
                     0x00, 0x2A, 0x18, 'B',  0x8D, 0x0D, 0x40, 0xC0, 0x11, 0x93};
  auto slice = [&](std::size_t from, std::size_t n) { return TWire::Slice(d40, from, n); };
  TScriptPeer s;
  // It announces itself first, then offers the file; its size stands after the name.
  s.Engine(Rinit()).Peer(TWire::Bytes{'r', 'z', '\r'} + Hex(Z::ZRQINIT, 0)).Engine(Rinit());
  s.Peer(ZFile32("data.bin", "40 15307435724 100644 0 1 40")).Engine(Hex(Z::ZRPOS, 0));
  // It streams the whole file; the damaged subpacket brings a ZRPOS, the rest of the
  // stream and its ZEOF pass unanswered.
  s.Peer(Bin32(Z::ZDATA, 0) + Sub32(slice(0, 10), 'i') + Flipped(Sub32(slice(10, 10), 'i'), 3) +
         Sub32(slice(20, 10), 'i') + Sub32(slice(30, 10), 'h') + Bin32(Z::ZEOF, 40));
  s.Engine(Hex(Z::ZRPOS, 10));
  s.Peer(Bin32(Z::ZDATA, 10) + Sub32(slice(10, 10), 'j')).Engine(Hex(Z::ZACK, 20));
  s.Peer(Sub32(slice(20, 10), 'k')).Engine(Bytes{0x11} + Hex(Z::ZACK, 30));
  s.Peer(Bin32(Z::ZDATA, 30) + Sub32(slice(30, 10), 'h') + Bin32(Z::ZEOF, 40)).Engine(Rinit());
  Finish(s);
  const TReceiveRun run = RunReceive(s, 1024);
  EXPECT_EQ(run.result, 40);
  EXPECT_WIRE(run.written, s.Expected());
  EXPECT_EQ(TWire::Slice(run.buffer, 0, 40), d40);
  EXPECT_EQ(TWire::Slice(run.buffer, 40, 1024 - 40 + kGuard), Bytes(1024 - 40 + kGuard, 0xEE));
  EXPECT_EQ(run.silentWaits, std::vector<int>{});
}

TEST(ZModemReceiver, LostOverAndOutOfACrc32SenderIsAwaitedBriefly) {
  // Such a sender leaves once it has our ZFIN; its "OO" can be lost as it goes. A sender
  // with 16-bit checks, as the box is, is awaited as long as ever.
  const Bytes abc = {'a', 'b', 'c'};
  const struct {
    const char* what;
    Bytes file;
    int waitMs;
  } cases[] = {
      {"16-bit sender", ZFile("3") + Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3), 10000},
      {"CRC-32 sender",
       ZFile32("abc", "3 15307435724 100644 0 1 3") + Bin32(Z::ZDATA, 0) + Sub32(abc, 'h') +
           Bin32(Z::ZEOF, 3),
       1000},
  };
  for (const auto& c : cases) {
    TScriptPeer s;
    s.Engine(Rinit()).Peer(c.file).Engine(Hex(Z::ZRPOS, 0) + Rinit()).Peer(Hex(Z::ZFIN, 0));
    for (int i = 0; i < 3; ++i) s.Engine(Hex(Z::ZFIN, 0)).Quiet();
    const TReceiveRun run = RunReceive(s, 1024);
    EXPECT_EQ(run.result, 3) << c.what;
    EXPECT_WIRE(run.written, s.Expected()) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, 0, 3), abc) << c.what;
    EXPECT_EQ(run.silentWaits, std::vector<int>(3, c.waitMs)) << c.what;
  }
}

TEST(ZModemReceiver, LongFileInformationOnlyFromACrc32Sender) {
  // A name of 200 characters before the size. A sender with CRC-32 is a ZModem program,
  // whose file information may fill a subpacket; the box's is never above 128 bytes.
  const std::string name(200, 'n');
  const Bytes abc = {'a', 'b', 'c'};
  {
    TScriptPeer s;
    s.Engine(Rinit()).Peer(ZFile32(name, "3 15307435724 100644 0 1 3"));
    s.Engine(Hex(Z::ZRPOS, 0)).Peer(Bin32(Z::ZDATA, 0) + Sub32(abc, 'h') + Bin32(Z::ZEOF, 3));
    s.Engine(Rinit());
    Finish(s);
    const TReceiveRun run = RunReceive(s, 1024);
    EXPECT_EQ(run.result, 3);
    EXPECT_WIRE(run.written, s.Expected());
    EXPECT_EQ(TWire::Slice(run.buffer, 0, 3), abc);
  }
  {
    // 129 bytes with 16-bit checks are too long: asked for again, and once the rest of
    // them has passed and the line is quiet, invited again.
    Bytes info(name.begin(), name.begin() + 125);
    info.push_back(0);
    TWire::Append(info, {'3', ' ', '0'});
    ASSERT_EQ(info.size(), 129u);
    TScriptPeer s;
    s.Engine(Rinit()).Peer(Bin(Z::ZFILE, 0) + Sub(info, 'k'));
    s.Engine(TWire::HexHeader(Z::ZNAK, kRinit)).Quiet().Engine(Rinit()).Peer(ZFile("3"));
    s.Engine(Hex(Z::ZRPOS, 0)).Peer(Bin(Z::ZDATA, 0) + Sub(abc, 'h') + Bin(Z::ZEOF, 3));
    s.Engine(Rinit());
    Finish(s);
    const TReceiveRun run = RunReceive(s, 1024);
    EXPECT_EQ(run.result, 3);
    EXPECT_WIRE(run.written, s.Expected());
  }
}

// --- Block fallback ---

Bytes Block(int number, const Bytes& data) {
  Bytes out = {uint8_t(data.size() == 1024 ? 0x02 : 0x01), uint8_t(number), uint8_t(255 - number)};
  TWire::Append(out, data);
  const uint16_t crc = TWire::Crc16(data);
  out.push_back(uint8_t(crc >> 8));
  out.push_back(uint8_t(crc));
  return out;
}
Bytes NameBlock(const std::string& info) {
  return Block(0, TWire::FileInfo(info));
}
Bytes Padded(const Bytes& data, std::size_t n) {
  Bytes out = data;
  out.resize(n, 0x1A);
  return out;
}

// Fifteen invitations that nobody answers.
void Unanswered(TScriptPeer& s) {
  for (int i = 0; i < 15; ++i) s.Engine(Rinit()).Quiet();
}

constexpr uint8_t ACK = 0x06, NAK = 0x15, EOT = 0x04;

TEST(ZModemReceiver, BlockFallback) {
  const Bytes d300 = TWire::Pattern(300, 11);
  const Bytes d600 = TWire::Pattern(600, 12);
  struct TCase {
    const char* what;
    uint32_t capacity;
    TScriptPeer script;
    int result;
    Bytes kept;
  };
  std::vector<TCase> cases;
  {
    // Block 0 announces 300 bytes; a 128-byte and a 1024-byte block carry them, the
    // padding of the last one stays out of the buffer. The empty name ends the batch.
    TScriptPeer s;
    Unanswered(s);
    s.Engine({'C'}).Peer(NameBlock("300")).Engine({ACK, 'C'});
    s.Peer(Block(1, TWire::Slice(d300, 0, 128))).Engine({ACK});
    s.Peer(Block(2, Padded(TWire::Slice(d300, 128, 172), 1024))).Engine({ACK});
    s.Peer({EOT}).Engine({ACK, 'C'}).Peer(NameBlock("")).Engine({ACK});
    cases.push_back({"300 bytes", 1024, s, 300, d300});
  }
  {
    // A repeated block is acknowledged, not stored twice; a damaged one is answered NAK
    // once the line is quiet, and its repetition is taken.
    Bytes damaged = Block(2, Padded(TWire::Slice(d300, 256, 44), 128));
    damaged[40] ^= 0x04;
    TScriptPeer s;
    Unanswered(s);
    s.Engine({'C'}).Peer(NameBlock("300")).Engine({ACK, 'C'});
    s.Peer(Block(1, TWire::Slice(d300, 0, 128))).Engine({ACK});
    s.Peer(Block(1, TWire::Slice(d300, 0, 128))).Engine({ACK});
    s.Peer(Block(2, TWire::Slice(d300, 128, 128))).Engine({ACK});
    s.Peer(damaged).Engine({NAK});
    s.Peer(Block(3, Padded(TWire::Slice(d300, 256, 44), 128))).Engine({ACK});
    s.Peer({EOT}).Engine({ACK, 'C'}).Peer(NameBlock("")).Engine({ACK});
    cases.push_back({"repeated and damaged blocks", 1024, s, 300, d300});
  }
  {
    // Announced above the capacity: refused, the blocks are taken but not stored.
    TScriptPeer s;
    Unanswered(s);
    s.Engine({'C'}).Peer(NameBlock("2000")).Engine({ACK, 'C'});
    s.Peer(Block(1, TWire::Slice(d600, 0, 128))).Engine({ACK});
    s.Peer({EOT}).Engine({ACK, 'C'}).Peer(NameBlock("")).Engine({ACK});
    cases.push_back({"announced above the capacity", 1024, s, -1, {}});
  }
  {
    // Two files of 600 bytes into 1024: the second does not fit and ends the transfer.
    TScriptPeer s;
    Unanswered(s);
    s.Engine({'C'}).Peer(NameBlock("600")).Engine({ACK, 'C'});
    s.Peer(Block(1, Padded(d600, 1024))).Engine({ACK});
    s.Peer({EOT}).Engine({ACK, 'C'}).Peer(NameBlock("600")).Engine({ACK, 'C'});
    s.Peer(Block(1, Padded(d600, 1024)));
    cases.push_back({"batch beyond the capacity", 1024, s, -1, d600});
  }
  {
    // Two CANs in a row abort.
    TScriptPeer s;
    Unanswered(s);
    s.Engine({'C'}).Peer({0x18, 0x18});
    cases.push_back({"cancel", 1024, s, -1, {}});
  }
  for (auto& c : cases) {
    const TReceiveRun run = RunReceive(c.script, c.capacity);
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_WIRE(run.written, c.script.Expected()) << c.what;
    EXPECT_EQ(TWire::Slice(run.buffer, 0, c.kept.size()), c.kept) << c.what;
    const std::size_t rest = c.capacity - c.kept.size() + kGuard;
    EXPECT_EQ(TWire::Slice(run.buffer, c.kept.size(), rest), Bytes(rest, 0xEE)) << c.what;
  }
}

}  // namespace

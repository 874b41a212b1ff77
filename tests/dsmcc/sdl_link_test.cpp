#include "dsmcc/sdl_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"
#include "tests/dsmcc/dsmcc_test_support.h"
#include "tools/line/line_relay.h"

namespace {

constexpr uint8_t OK = TSdlLink::OK_TO_SEND;
constexpr uint8_t ACK = TSdlLink::ACK;
constexpr uint8_t NAK = TSdlLink::NAK;
constexpr uint8_t END = TSdlLink::END;
constexpr int kPause = TScriptedPort::kPause;


TEST(Crc16, ArcCheckValuesStoredHighByteFirst) {
  const std::string check = "123456789";
  EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size(), 0), 0xBB3D);
  EXPECT_EQ(crc16(nullptr, 0, 0), 0x0000);
  const uint8_t header[] = {0x00, 0x00, 0x00, 0x00, 0x03};
  EXPECT_EQ(crc16(header, sizeof header, 0), 0x0140);
}

TEST(SdlTransmit, AbcTravelsAsHeaderDatagramAndEndAndReportsProgress) {
  TRecordingSession session;
  TScriptedPort port;
  FeedCleanReceiver(port, 3);
  TSdlLink link(port);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(link.sdlTransmitData(abc, 3, 100), SdlOk);
  EXPECT_EQ(port.Written(), Bytes({0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x40,  //
                                   0x01, 0x03, 0x61, 0x62, 0x63, 0x13, 0x05,  //
                                   END}));
  EXPECT_EQ(port.Purges(), 1);
  for (int t : port.ReadTimeouts()) EXPECT_EQ(t, 100);
  EXPECT_TRUE(session.Logged("sdlTransmitData"));
  EXPECT_EQ(session.Progress(0).Pos, 3);
  EXPECT_EQ(session.Progress(0).Max, 3);
}

// One row per exchange: what the receiving peer answers, what must be on the line.
TEST(SdlTransmit, ExchangesWithTheReceiver) {
  const std::vector<uint8_t> m129 = Pattern(129);
  const std::vector<uint8_t> m128(m129.begin(), m129.begin() + 128);
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  const auto dgAbc = Datagram(abc.data(), 3);
  std::vector<int> thirtyOnePauses(31, kPause);
  std::vector<int> thirtyThreePauses(33, kPause);
  std::vector<int> lateOk = {OK};
  lateOk.insert(lateOk.end(), thirtyOnePauses.begin(), thirtyOnePauses.end());
  lateOk.insert(lateOk.end(), {OK, ACK, OK});
  std::vector<int> silentData = {OK};
  silentData.insert(silentData.end(), thirtyThreePauses.begin(), thirtyThreePauses.end());
  silentData.push_back(OK);  // comes too late: the sender has given up
  // A box that answers only after the header went again takes that header as noise.
  std::vector<int> lateThenLost = {kPause, kPause, OK};
  lateThenLost.insert(lateThenLost.end(), thirtyThreePauses.begin(), thirtyThreePauses.end());
  struct {
    const char* name;
    std::vector<uint8_t> message;
    std::vector<int> answers;
    std::vector<uint8_t> line;
    int result;
  } cases[] = {
      {"empty message: END at the first OK_TO_SEND",
       {},
       {OK, OK},
       Concat({LengthHeader(0), {END}}),
       SdlOk},
      {"128 bytes: one datagram",
       m128,
       {OK, OK, ACK, OK},
       Concat({LengthHeader(128), Datagram(m128.data(), 128), {END}}),
       SdlOk},
      {"129 bytes: datagrams of 128 and 1",
       m129,
       {OK, OK, ACK, OK, ACK, OK},
       Concat(
           {LengthHeader(129), Datagram(m129.data(), 128), Datagram(m129.data() + 128, 1), {END}}),
       SdlOk},
      {"four NAKs on the header, the fifth accepted",
       abc,
       {NAK, NAK, NAK, NAK, OK, OK, ACK, OK},
       Concat({LengthHeader(3),
               LengthHeader(3),
               LengthHeader(3),
               LengthHeader(3),
               LengthHeader(3),
               dgAbc,
               {END}}),
       SdlOk},
      {"five refused headers",
       abc,
       {NAK, NAK, NAK, NAK, NAK, OK},
       Concat(
           {LengthHeader(3), LengthHeader(3), LengthHeader(3), LengthHeader(3), LengthHeader(3)}),
       SdlTimedOut},
      // A receiver that lost a byte of the header answers late or not at all: the answer
      // gets a second wait, then the header goes again, within the five attempts.
      {"silence after the header: the header again",
       abc,
       {kPause, kPause, OK, OK, ACK, OK},
       Concat({LengthHeader(3), LengthHeader(3), dgAbc, {END}}),
       SdlOk},
      {"a late NAK refuses the header",
       abc,
       {kPause, NAK, OK, OK, ACK, OK},
       Concat({LengthHeader(3), LengthHeader(3), dgAbc, {END}}),
       SdlOk},
      {"a late OK_TO_SEND accepts it",
       abc,
       {kPause, OK, OK, ACK, OK},
       Concat({LengthHeader(3), dgAbc, {END}}),
       SdlOk},
      {"silence after five headers",
       abc,
       {kPause, kPause, kPause, kPause, kPause, kPause, kPause, kPause, kPause, kPause, OK},
       Concat(
           {LengthHeader(3), LengthHeader(3), LengthHeader(3), LengthHeader(3), LengthHeader(3)}),
       SdlTimedOut},
      {"END in the data phase", abc, {OK, OK, END}, Concat({LengthHeader(3), dgAbc}), SdlEnded},
      {"END followed by a NAK", abc, {OK, END, NAK, OK}, LengthHeader(3), SdlEnded},
      // The receiver's OK_TO_SEND with one bit flipped reads as END; its next OK_TO_SEND
      // shows that it still waits for the datagram.
      {"END contradicted by OK_TO_SEND",
       abc,
       {OK, END, OK, ACK, END, OK},
       Concat({LengthHeader(3), dgAbc, {END}}),
       SdlOk},
      {"NAK after a datagram: the same payload again",
       m129,
       {OK, OK, ACK, OK, NAK, OK, ACK, OK},
       Concat({LengthHeader(129),
               Datagram(m129.data(), 128),
               Datagram(m129.data() + 128, 1),
               Datagram(m129.data() + 128, 1),
               {END}}),
       SdlOk},
      // The datagram itself counts as one more try until its ACK comes.
      {"31 time-outs and the datagram are still tolerated", abc, lateOk,
       Concat({LengthHeader(3), dgAbc, {END}}), SdlOk},
      {"33 time-outs in the data phase", abc, silentData, LengthHeader(3), SdlCorrupted},
      {"the same after a header that went unanswered: the time-out that started it",
       abc, lateThenLost, Concat({LengthHeader(3), LengthHeader(3)}), SdlTimedOut},
      {"END after a header that went unanswered: the time-out that started it",
       abc, {kPause, kPause, OK, END}, Concat({LengthHeader(3), LengthHeader(3)}), SdlTimedOut},
      {"an ACK with no datagram out skips nothing",
       abc,
       {OK, ACK, OK, ACK, OK},
       Concat({LengthHeader(3), dgAbc, {END}}),
       SdlOk},
      {"a repeated ACK advances once",
       m129,
       {OK, OK, ACK, ACK, OK, ACK, OK},
       Concat(
           {LengthHeader(129), Datagram(m129.data(), 128), Datagram(m129.data() + 128, 1), {END}}),
       SdlOk},
  };
  for (const auto& c : cases) {
    TScriptedPort port;
    port.Play(c.answers);
    TSdlLink link(port);
    EXPECT_EQ(link.sdlTransmitData(c.message.data(), static_cast<uint32_t>(c.message.size()), 100),
              c.result)
        << c.name;
    EXPECT_EQ(port.Written(), c.line) << c.name;
  }
}

TEST(SdlTransmit, ThirtyThreeTimeOutsEndAfterExactlyThatManyReads) {
  TScriptedPort port;
  port.Feed({OK});
  TSdlLink link(port);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(link.sdlTransmitData(abc, 3, 100), SdlCorrupted);
  EXPECT_EQ(port.ReadTimeouts().size(), 1u + 33u);
}

TEST(SdlTransmit, AFailedHeaderWriteEndsAtOnce) {
  TScriptedPort port;
  port.FailWrites(true);
  FeedCleanReceiver(port, 3);
  TSdlLink link(port);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(link.sdlTransmitData(abc, 3, 100), SdlTimedOut);
  EXPECT_EQ(port.Writes(), 1);
  EXPECT_TRUE(port.ReadTimeouts().empty());
}

struct TReceiveCase {
  const char* name;
  std::vector<uint8_t> line;  // what the sending peer puts on the line, in order
  std::vector<int> pauses;    // offsets into `line` before which the line goes quiet
  uint32_t capacity;
  std::vector<uint8_t> answers;  // what the receiver must write
  int result;
  std::vector<uint8_t> stored;
};

void FeedWithPauses(TScriptedPort& port, const std::vector<uint8_t>& line,
                    const std::vector<int>& pauses) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    for (int p : pauses) {
      if (p == static_cast<int>(i)) port.Silence();
    }
    port.Feed({line[i]});
  }
  for (int p : pauses) {
    if (p == static_cast<int>(line.size())) port.Silence();
  }
}

TEST(SdlReceive, ExchangesWithTheSender) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  const std::vector<uint8_t> m129 = Pattern(129);
  const std::vector<uint8_t> m257 = Pattern(257, 9);
  auto damaged = Datagram(abc.data(), 3);
  damaged[3] ^= 0x10;
  auto badHeader = LengthHeader(3);
  badHeader[6] ^= 0x01;
  std::vector<uint8_t> sixBad, fiveBadThenGood;
  std::vector<int> sixBadPauses, fiveBadPauses;
  // The sender repeats its header only after the NAK, so the line is quiet after each.
  for (int i = 0; i < 6; ++i) {
    sixBad.insert(sixBad.end(), badHeader.begin(), badHeader.end());
    sixBadPauses.push_back(static_cast<int>(sixBad.size()));
    if (i < 5) {
      fiveBadThenGood.insert(fiveBadThenGood.end(), badHeader.begin(), badHeader.end());
      fiveBadPauses.push_back(static_cast<int>(fiveBadThenGood.size()));
    }
  }
  fiveBadThenGood = Concat({fiveBadThenGood, LengthHeader(3), Datagram(abc.data(), 3), {END}});
  const std::vector<uint8_t> stray(10, 0x55);
  const auto shortDatagram = std::vector<uint8_t>(damaged.begin(), damaged.end() - 1);
  const std::size_t afterHeader = 7;
  // A peer whose last message lost its END keeps pacing it with OK_TO_SENDs, one at a time
  // or two in one read after a NAK of its own.
  const std::vector<uint8_t> loneBytes = {OK, OK, OK, OK, NAK, OK, OK, OK, OK, OK, OK, OK, OK};
  const std::vector<int> lonePauses = {1, 2, 3, 5, 7, 9, 11, 13};
  std::vector<uint8_t> endLostAnswers = {OK, OK, ACK};
  endLostAnswers.insert(endLostAnswers.end(), 34, OK);

  const std::vector<TReceiveCase> cases = {
      {"abc",
       Concat({LengthHeader(3), Datagram(abc.data(), 3), {END}}),
       {},
       64,
       {OK, OK, ACK, OK},
       SdlOk,
       abc},
      {"empty message", Concat({LengthHeader(0), {END}}), {}, 64, {OK, OK}, SdlOk, {}},
      {"129 bytes in two datagrams",
       Concat(
           {LengthHeader(129), Datagram(m129.data(), 128), Datagram(m129.data() + 128, 1), {END}}),
       {},
       200,
       {OK, OK, ACK, OK, ACK, OK},
       SdlOk,
       m129},
      {"a datagram that failed its CRC once, then came intact",
       Concat({LengthHeader(3), damaged, Datagram(abc.data(), 3), {END}}),
       {},
       64,
       {OK, OK, NAK, OK, ACK, OK},
       SdlOk,
       abc},
      {"a datagram that came short, then intact",
       Concat({LengthHeader(3), shortDatagram, Datagram(abc.data(), 3), {END}}),
       {static_cast<int>(afterHeader + shortDatagram.size())},
       64,
       {OK, OK, NAK, OK, ACK, OK},
       SdlOk,
       abc},
      {"six bad headers",
       sixBad,
       sixBadPauses,
       64,
       {NAK, NAK, NAK, NAK, NAK, END},
       SdlCorrupted,
       {}},
      {"five bad headers, the sixth good",
       fiveBadThenGood,
       fiveBadPauses,
       64,
       {NAK, NAK, NAK, NAK, NAK, OK, OK, ACK, OK},
       SdlOk,
       abc},
      {"silence instead of a header", {}, {0}, 64, {}, SdlTimedOut, {}},
      {"a header cut short, then whole: NAK at once, no bad header drained",
       Concat({{0x00, 0x00, 0x00}, LengthHeader(3), Datagram(abc.data(), 3), {END}}),
       {3},
       64,
       {NAK, OK, OK, ACK, OK},
       SdlOk,
       abc},
      // What a UART reads when the box loses power: a valid header for nothing, then silence.
      {"seven zero bytes and silence: never a complete message",
       std::vector<uint8_t>(7, 0x00),
       {},
       64,
       std::vector<uint8_t>(1 + 34, OK),
       SdlTimedOut,
       {}},
      {"short bursts before the header that do not start like one: no NAK, not counted",
       Concat({loneBytes, LengthHeader(3), Datagram(abc.data(), 3), {END}}),
       lonePauses,
       64,
       {OK, OK, ACK, OK},
       SdlOk,
       abc},
      {"every announced byte stored, the closing END lost: complete",
       Concat({LengthHeader(3), Datagram(abc.data(), 3)}),
       {},
       64,
       endLostAnswers,
       SdlOk,
       abc},
      {"length byte 200: skip until quiet, then OK_TO_SEND again",
       Concat({LengthHeader(3), {0x01, 200}, stray, Datagram(abc.data(), 3), {END}}),
       {static_cast<int>(afterHeader + 2 + stray.size())},
       64,
       {OK, OK, OK, ACK, OK},
       SdlOk,
       abc},
      {"END before all announced bytes",
       Concat({LengthHeader(129), Datagram(m129.data(), 128), {END}}),
       {},
       200,
       {OK, OK, ACK, OK},
       SdlTimedOut,
       std::vector<uint8_t>(m129.begin(), m129.begin() + 128)},
      {"more data than the capacity",
       Concat({LengthHeader(257),
               Datagram(m257.data(), 128),
               Datagram(m257.data() + 128, 128),
               Datagram(m257.data() + 256, 1),
               {END}}),
       {},
       200,
       {OK, OK, ACK, OK},
       SdlOverflow,
       std::vector<uint8_t>(m257.begin(), m257.begin() + 128)},
      {"too many stray bytes",
       Concat({LengthHeader(3), std::vector<uint8_t>(140, 0x55)}),
       {},
       64,
       {OK, OK},
       SdlCorrupted,
       {}},
  };
  for (const auto& c : cases) {
    TScriptedPort port;
    FeedWithPauses(port, c.line, c.pauses);
    TSdlLink link(port);
    std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
    uint32_t length = c.capacity;
    EXPECT_EQ(link.sdlReceiveData(buffer.data(), length, 5000, 100), c.result) << c.name;
    EXPECT_EQ(port.Written(), c.answers) << c.name;
    ASSERT_EQ(length, c.stored.size()) << c.name;
    EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), buffer.begin())) << c.name;
    // Nothing lands beyond what was stored.
    for (std::size_t i = length; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xEE) << c.name << " at " << i;
    }
  }
}

TEST(SdlReceive, RepeatsOkToSendThroughThirtyThreeTimeOutsThenGivesUp) {
  TScriptedPort port;
  port.Feed(LengthHeader(3));
  TSdlLink link(port);
  uint8_t buffer[8];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(link.sdlReceiveData(buffer, length, 5000, 100), SdlTimedOut);
  EXPECT_EQ(length, 0u);
  // One OK_TO_SEND for the header, then one per Ready pass: 33 tolerated time-outs + the last.
  EXPECT_EQ(port.Written(), std::vector<uint8_t>(1 + 34, OK));
}

TEST(SdlReceive, HeaderWaitUsesTheHeaderTimeOutAndLaterWaitsTheByteTimeOut) {
  TScriptedPort port;
  FeedCleanSender(port, {'a', 'b', 'c'});
  TSdlLink link(port);
  uint8_t buffer[8];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(link.sdlReceiveData(buffer, length, 180000, 100), SdlOk);
  ASSERT_GE(port.ReadTimeouts().size(), 2u);
  EXPECT_EQ(port.ReadTimeouts()[0], 180000);
  for (std::size_t i = 1; i < port.ReadTimeouts().size(); ++i) {
    EXPECT_EQ(port.ReadTimeouts()[i], 100) << i;
  }
}

// A box that writes its length header a byte at a time, 60 ms apart (a slow controller, an
// adapter's latency timer), is heard; a header cut short is answered with NAK no later than
// the byte time-out after its last byte, and the next header is heard again.
TEST(SdlReceive, AHeaderWrittenByteByByteIsTakenAndOneCutShortIsRefusedPromptly) {
  using Clock = std::chrono::steady_clock;
  TPtyPair pair;
  ASSERT_TRUE(pair.Create());
  TSerialPort port;
  ASSERT_TRUE(port.Open(pair.SlavePath())) << port.LastError();
  const int box = pair.MasterFd();
  auto put = [&](uint8_t b) { ASSERT_EQ(write(box, &b, 1), 1); };
  auto answer = [&](int ms) -> int {
    pollfd p{box, POLLIN, 0};
    uint8_t b = 0;
    if (poll(&p, 1, ms) != 1 || read(box, &b, 1) != 1) return -1;
    return b;
  };
  int result = -1;
  uint32_t length = 0;
  std::thread tool([&] {
    TSdlLink link(port);
    uint8_t buffer[8];
    length = sizeof buffer;
    result = link.sdlReceiveData(buffer, length, 10000, 100);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  put(0x00);
  put(0x00);
  put(0x00);
  const auto cut = Clock::now();
  EXPECT_EQ(answer(2000), NAK);
  EXPECT_LT(Clock::now() - cut, std::chrono::milliseconds(400));
  for (uint8_t b : LengthHeader(0)) {
    put(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  EXPECT_EQ(answer(2000), OK);  // header accepted
  EXPECT_EQ(answer(2000), OK);  // ready for the first datagram
  put(END);
  tool.join();
  EXPECT_EQ(result, SdlOk);
  EXPECT_EQ(length, 0u);
}

// The END that closes a sent message is the last thing written before the next call's
// purge, and the purge is the first thing the next call does: the port lets written bytes
// leave before it discards, so the END reaches the box.
TEST(SdlLink, EndOfOneMessageIsWrittenBeforeTheNextCallPurges) {
  TScriptedPort port;
  std::vector<std::string> events;
  port.OnWrite([&](TScriptedPort& p, const uint8_t* data, std::size_t length) {
    events.push_back("write " + std::to_string(length) + " after purge " +
                     std::to_string(p.Purges()));
  });
  FeedCleanReceiver(port, 3);
  FeedCleanSender(port, {'x', 'y'});
  TSdlLink link(port);
  const uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(link.sdlTransmitData(abc, 3, 100), SdlOk);
  EXPECT_EQ(port.Written().back(), END);
  EXPECT_EQ(events.back(), "write 1 after purge 1");
  uint8_t buffer[8];
  uint32_t length = sizeof buffer;
  ASSERT_EQ(link.sdlReceiveData(buffer, length, 5000, 100), SdlOk);
  EXPECT_EQ(port.Purges(), 2);
  EXPECT_EQ(events[3], "write 1 after purge 2");  // the receive's first OK_TO_SEND
}

// The same over a pseudo-terminal with the real serial port on both ends: the tool sends a
// message and at once listens for the answer; the peer must have seen the END.
TEST(SdlLink, EndSurvivesThePurgeOfTheNextCallOnARealPort) {
  TPtyPair toolPair, boxPair;
  ASSERT_TRUE(toolPair.Create());
  ASSERT_TRUE(boxPair.Create());
  // The line between the two masters, paced like the real one.
  TLineRelay line(toolPair.MasterFd(), boxPair.MasterFd(), 19200, {}, {}, 1);
  line.Start();

  TSerialPort toolPort, boxPort;
  ASSERT_TRUE(toolPort.Open(toolPair.SlavePath())) << toolPort.LastError();
  ASSERT_TRUE(boxPort.Open(boxPair.SlavePath())) << boxPort.LastError();
  TSdlLink tool(toolPort), box(boxPort);

  const std::vector<uint8_t> request = Pattern(300, 3), answer = Pattern(40, 5);
  int boxReceive = -1, boxSend = -1;
  std::vector<uint8_t> got(512);
  uint32_t gotLength = static_cast<uint32_t>(got.size());
  std::thread peer([&] {
    boxReceive = box.sdlReceiveData(got.data(), gotLength, 5000, 100);
    // A header that reaches the tool before it listens again is lost; the box repeats it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      boxSend = box.sdlTransmitData(answer.data(), static_cast<uint32_t>(answer.size()), 100);
      if (boxSend != SdlTimedOut) break;
    }
  });
  // The box listens before the tool speaks, as in a download.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tool.sdlTransmitData(request.data(), static_cast<uint32_t>(request.size()), 100),
            SdlOk);
  std::vector<uint8_t> back(64);
  uint32_t backLength = static_cast<uint32_t>(back.size());
  EXPECT_EQ(tool.sdlReceiveData(back.data(), backLength, 5000, 100), SdlOk);
  peer.join();
  line.Stop();
  // Without the END the box's receive would have ended in a time-out.
  EXPECT_EQ(boxReceive, SdlOk);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + gotLength), request);
  EXPECT_EQ(boxSend, SdlOk);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + backLength), answer);
}

}  // namespace

#include "dsmcc/dsmcc_sdl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/posix/pty_pair.h"
#include "tests/dsmcc/dsmcc_test_support.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

constexpr uint32_t kDownloadId = 0x01020304;

struct TSent {
  uint16_t module;
  uint16_t block;
  std::size_t length;
  bool operator==(const TSent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TSent& s) {
  return os << "(" << s.module << "," << s.block << "," << s.length << ")";
}

struct TRequest {
  uint8_t reason;
  uint16_t module;
  uint16_t block;
  uint32_t downloadId = kDownloadId;
};

std::vector<uint8_t> DataRequest(const TRequest& r) {
  return {0x11,
          0x03,
          0x10,
          0x03,
          static_cast<uint8_t>(r.downloadId >> 24),
          static_cast<uint8_t>(r.downloadId >> 16),
          static_cast<uint8_t>(r.downloadId >> 8),
          static_cast<uint8_t>(r.downloadId),
          0xFF,
          0x00,
          0x00,
          0x05,
          static_cast<uint8_t>(r.module >> 8),
          static_cast<uint8_t>(r.module),
          static_cast<uint8_t>(r.block >> 8),
          static_cast<uint8_t>(r.block),
          r.reason};
}

// Drives the module phase against a scripted box: the requests and the acknowledgements of
// the blocks the box expects are fed in the order the tool reads them, and every message
// the tool sends is collected from its writes.
class ModulePhase : public ::testing::Test {
 protected:
  void SetUp() override {
    port.OnWrite([this](TScriptedPort&, const uint8_t* data, std::size_t length) {
      blockProgress.push_back(session.Progress(1).Pos);
      if (length == 7 && data[0] == 0x00) {
        m_Current.clear();
        m_InMessage = true;
      } else if (length >= 4 && data[0] == 0x01 && m_InMessage) {
        m_Current.insert(m_Current.end(), data + 2, data + 2 + data[1]);
      } else if (length == 1 && data[0] == TSdlLink::END && m_InMessage) {
        // A message closed before any datagram went is a block the box did not take.
        if (m_Current.empty()) {
          ++abandoned;
        } else {
          messages.push_back(m_Current);
        }
        m_InMessage = false;
      }
    });
  }

  void Load(const TDlImagePlan& imagePlan, uint16_t blockSize, uint8_t windowSize) {
    plan = imagePlan;
    ASSERT_TRUE(WriteFileBytes(tmp.File("image.dl"), BuildDlImage(plan)));
    ASSERT_EQ(imageOpen(image, snapshot, tmp.File("image.dl")), ImageOk);
    response.downloadId = kDownloadId;
    response.blockSize = blockSize;
    response.windowSize = windowSize;
    response.ackPeriod = windowSize;
    response.tCDownloadWindow = 180000;
    response.numberOfModules = image.moduleCount;
  }

  // One window: the request, then the acknowledgements for the blocks it should bring.
  void Window(const TRequest& request, const std::vector<TSent>& blocks) {
    FeedCleanSender(port, DataRequest(request));
    for (const TSent& b : blocks) {
      FeedCleanReceiver(port, b.length + kDataBlockOverhead);
      expected.push_back(b);
    }
  }

  int Run() { return dsmccSendModules(*engine, response, image); }

  // A fresh line and record for the next row of a table.
  void Reset() {
    port = TScriptedPort();
    SetUp();
    messages.clear();
    expected.clear();
    abandoned = 0;
  }

  // The blocks the tool sent, each checked as a box checks it.
  std::vector<TSent> Sent() {
    std::vector<TSent> out;
    for (const auto& m : messages) {
      EXPECT_GE(m.size(), kDataBlockOverhead);
      if (m.size() < kDataBlockOverhead) continue;
      const std::size_t d = m.size() - kDataBlockOverhead;
      const uint32_t crc = crc32(m.data(), 18 + d, 0xFFFFFFFF);
      const uint32_t trailer = uint32_t{m[18 + d]} << 24 | uint32_t{m[19 + d]} << 16 |
                               uint32_t{m[20 + d]} << 8 | m[21 + d];
      EXPECT_EQ(trailer, crc);
      EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 12),
                Bytes({0x11, 0x03, 0x10, 0x03, 0x01, 0x02, 0x03, 0x04, 0xFF, 0x00,
                       static_cast<uint8_t>((d + 10) >> 8), static_cast<uint8_t>(d + 10)}));
      const uint16_t module = static_cast<uint16_t>(m[12] << 8 | m[13]);
      const uint16_t block = static_cast<uint16_t>(m[16] << 8 | m[17]);
      EXPECT_EQ(m[15], 0xFF);
      if (module < plan.modules.size()) {
        EXPECT_EQ(m[14], static_cast<uint8_t>(plan.modules[module].moduleVersion));
        // The block's data are the module's bytes from block * (blockSize - 4) on.
        const std::vector<uint8_t> bytes = DlModuleBytes(plan, module);
        const std::size_t at = std::size_t{block} * (response.blockSize - 4u);
        EXPECT_LE(at + d, bytes.size());
        if (at + d <= bytes.size()) {
          EXPECT_TRUE(std::equal(m.begin() + 18, m.begin() + 18 + static_cast<long>(d),
                                 bytes.begin() + static_cast<long>(at)))
              << "data of block " << block << " of module " << module;
        }
      } else {
        ADD_FAILURE() << "block for module " << module << " beyond the table";
      }
      out.push_back({module, block, d});
    }
    return out;
  }

  // How many times the tool waited for a request with the download window time-out, and
  // how many times only a few seconds, for the box to ask again after a failed exchange.
  int RequestWaits(int timeoutMs = 180000) const {
    int n = 0;
    for (int t : port.ReadTimeouts()) n += t == timeoutMs;
    return n;
  }
  int AskAgainWaits() const { return RequestWaits(5000); }

  TTempDir tmp;
  TRecordingSession session;
  TScriptedPort port;
  std::unique_ptr<TDsmccEngine> engine = std::make_unique<TDsmccEngine>(port);
  TDlImagePlan plan;
  TFileSnapshot snapshot;
  TDlImage_t image;
  TInfoResponse_t response;
  std::vector<TSent> expected;
  std::vector<std::vector<uint8_t>> messages;
  int abandoned = 0;                   // messages closed with END before any datagram
  std::vector<int32_t> blockProgress;  // channel 1 at every write

 private:
  std::vector<uint8_t> m_Current;
  bool m_InMessage = false;
};

// Three modules of 250, 0 and 120 bytes with 100 data bytes per block.
TEST_F(ModulePhase, BlocksOfThreeModulesWindowByWindow) {
  const TSent a0{0, 0, 100}, a1{0, 1, 100}, a2{0, 2, 50}, b0{1, 0, 0}, c0{2, 0, 100}, c1{2, 1, 20};
  struct {
    uint8_t windowSize;
    std::vector<std::pair<TRequest, std::vector<TSent>>> windows;
  } cases[] = {
      {10, {{{1, 0, 0}, {a0, a1, a2, b0, c0, c1}}}},
      {2, {{{1, 0, 0}, {a0, a1}}, {{2, 0, 2}, {a2, b0}}, {{2, 1, 1}, {c0, c1}}}},
      {1,
       {{{1, 0, 0}, {a0}},
        {{2, 0, 1}, {a1}},
        {{2, 0, 2}, {a2}},
        {{2, 0, 3}, {b0}},
        {{2, 1, 1}, {c0}},
        {{2, 2, 1}, {c1}},
        {{2, 2, 2}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("windowSize " + std::to_string(c.windowSize));
    Reset();
    Load(DlImageWithModules({250, 0, 120}), 104, c.windowSize);
    for (const auto& [request, blocks] : c.windows) Window(request, blocks);
    FeedCleanSender(port, DataRequest({5, 0, 0}));
    EXPECT_EQ(Run(), DsmccOk);
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(port.Pending(), 0u);
    EXPECT_EQ(RequestWaits(), static_cast<int>(c.windows.size()) + 1);
  }
}

TEST_F(ModulePhase, AModuleWithTransferFlagSendsItsTransferSize) {
  TDlImagePlan s = DlImageWithModules({300, 10});
  s.modules[0].transferFlag = 1;
  s.modules[0].transferSize = 30;
  Load(s, 104, 4);
  Window({1, 0, 0}, {{0, 0, 30}, {1, 0, 10}});
  FeedCleanSender(port, DataRequest({5, 0, 0}));
  EXPECT_EQ(Run(), DsmccOk);
  EXPECT_EQ(Sent(), expected);
}

// A box that lost a block asks for it again: it gets that block's own data.
TEST_F(ModulePhase, ARequestedBlockCarriesItsOwnData) {
  Load(DlImageWithModules({250, 0, 120}), 104, 3);
  Window({1, 0, 0}, {{0, 0, 100}, {0, 1, 100}, {0, 2, 50}});
  Window({2, 0, 1}, {{0, 1, 100}, {0, 2, 50}, {1, 0, 0}});
  Window({2, 1, 1}, {{2, 0, 100}, {2, 1, 20}});
  FeedCleanSender(port, DataRequest({5, 0, 0}));
  EXPECT_EQ(Run(), DsmccOk);
  EXPECT_EQ(Sent(), expected);
}

TEST_F(ModulePhase, AnImageWithoutModulesSendsNoBlocks) {
  Load(TDlImagePlan{}, 104, 4);
  Window({1, 0, 0}, {});
  FeedCleanSender(port, DataRequest({5, 0, 0}));
  EXPECT_EQ(Run(), DsmccOk);
  EXPECT_TRUE(messages.empty());
}

// Requests that end the module phase, early or late, with or without success.
TEST_F(ModulePhase, RequestsThatEndThePhase) {
  const std::vector<TSent> first = {{0, 0, 100}, {0, 1, 100}};
  struct {
    const char* name;
    std::vector<std::pair<TRequest, std::vector<TSent>>> windows;
    TRequest last;
    int result;
  } cases[] = {
      {"a first request with reason 2", {}, {2, 0, 0}, DsmccInvalidRequest},
      {"a first request with reason 5", {}, {5, 0, 0}, DsmccInvalidRequest},
      {"a first request of another download", {}, {1, 0, 0, kDownloadId + 1}, DsmccInvalidRequest},
      {"a first request for the first position past the table",
       {},
       {1, 30, 0},
       DsmccInvalidRequest},
      {"finished early", {{{1, 0, 0}, first}}, {5, 0, 2}, DsmccOk},
      {"a later request of another download",
       {{{1, 0, 0}, first}},
       {5, 0, 2, 7},
       DsmccInvalidRequest},
      {"a later request with reason 3", {{{1, 0, 0}, first}}, {3, 0, 2}, DsmccInvalidRequest},
      {"a later request with reason 1", {{{1, 0, 0}, first}}, {1, 0, 2}, DsmccInvalidRequest},
      {"a later request for module 65535",
       {{{1, 0, 0}, first}},
       {2, 0xFFFF, 0},
       DsmccInvalidRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Load(DlImageWithModules({250, 0, 120}), 104, 2);
    for (const auto& [request, blocks] : c.windows) Window(request, blocks);
    FeedCleanSender(port, DataRequest(c.last));
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(port.Pending(), 0u);
  }
}

// The table's empty entries after the last module name nothing to send: the tool waits
// for the box's next request, and the box's reason 5 then ends the download.
TEST_F(ModulePhase, AModuleAfterTheLastHasNothingToSend) {
  const std::vector<TSent> first = {{0, 0, 100}, {0, 1, 100}};
  struct {
    const char* name;
    std::vector<std::pair<TRequest, std::vector<TSent>>> windows;
  } cases[] = {
      {"as the first request", {{{1, 3, 0}, {}}}},
      {"after a window", {{{1, 0, 0}, first}, {{2, 29, 0}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Load(DlImageWithModules({250, 0, 120}), 104, 2);
    for (const auto& [request, blocks] : c.windows) Window(request, blocks);
    FeedCleanSender(port, DataRequest({5, 0, 0}));
    EXPECT_EQ(Run(), DsmccOk);
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(port.Pending(), 0u);
  }
}

// A block the box does not take is closed with END, and the tool listens for the box's
// request instead; a box that stays silent for the window time ends the phase.
TEST_F(ModulePhase, ABoxThatFallsSilentEndsThePhaseWithATimeOut) {
  Load(DlImageWithModules({250}), 104, 4);
  FeedCleanSender(port, DataRequest({1, 0, 0}));
  port.ClearWritten();
  // The failure that started the wait is what the phase ends with, after a few seconds of
  // listening for the box to ask again, not after another window time.
  EXPECT_EQ(Run(), SdlTimedOut);
  EXPECT_EQ(RequestWaits(), 1);
  EXPECT_EQ(AskAgainWaits(), 1);
  const std::vector<uint8_t> header = LengthHeader(122);
  const std::vector<uint8_t>& w = port.Written();
  // The request's answers, five length headers of the first block, END.
  ASSERT_GE(w.size(), 5 * header.size() + 1);
  const std::vector<uint8_t> tail(w.end() - 5 * static_cast<long>(header.size()) - 1, w.end());
  EXPECT_EQ(tail, Concat({header, header, header, header, header, {TSdlLink::END}}));
}

// Damaged exchanges in the middle of the module phase: the tool recovers from each, as long
// as the box asks again, and the box gets every block it asks for.
TEST_F(ModulePhase, RecoversFromDamagedExchanges) {
  const TSent a0{0, 0, 100}, a1{0, 1, 100}, a2{0, 2, 50}, b0{1, 0, 100};
  auto silentBlock = [this] {
    for (int i = 0; i < 10; ++i) port.Silence();
  };
  auto damagedRequest = [this](const TRequest& r) {
    // The header is taken, the message ends before its datagram: the link stores nothing.
    port.Feed(LengthHeader(static_cast<uint32_t>(DataRequest(r).size())));
    port.Feed({TSdlLink::END});
  };
  struct {
    const char* name;
    std::function<void()> feed;
    int abandoned;
  } cases[] = {
      {"a block not taken: the box asks for it again",
       [&] {
         Window({1, 0, 0}, {a0});
         silentBlock();
         Window({2, 0, 1}, {a1, a2});
         Window({2, 1, 0}, {b0});
       },
       1},
      {"a damaged first request, then the same again",
       [&] {
         damagedRequest({1, 0, 0});
         Window({1, 0, 0}, {a0, a1});
         Window({2, 0, 2}, {a2, b0});
       },
       0},
      {"a damaged request after a window",
       [&] {
         Window({1, 0, 0}, {a0, a1});
         damagedRequest({2, 0, 2});
         Window({2, 0, 2}, {a2, b0});
       },
       0},
      {"a request shorter than its fixed part, then the whole one",
       [&] {
         Window({1, 0, 0}, {a0, a1});
         FeedCleanSender(port, {0x11, 0x03, 0x00, 0x00});
         Window({2, 0, 2}, {a2, b0});
       },
       0},
      {"the box asks again after the last block: a whole window from there",
       [&] {
         Window({1, 0, 0}, {a0, a1});
         Window({2, 0, 2}, {a2, b0});
         Window({2, 0, 1}, {a1, a2});
         Window({2, 1, 0}, {b0});
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Load(DlImageWithModules({250, 100}), 104, 2);
    c.feed();
    FeedCleanSender(port, DataRequest({5, 0, 0}));
    EXPECT_EQ(Run(), DsmccOk);
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(abandoned, c.abandoned);
    EXPECT_EQ(port.Pending(), 0u);
  }
}

// Where the next request should come, the box loses power: seven zero bytes (a break reads
// as zeros), then silence. The link takes them as a header for nothing; the phase must not take
// that, nor a request too short to be one, as a request. After a few seconds for the box to ask
// again the phase ends with the failure itself.
TEST_F(ModulePhase, ADeadLineOrAShortRequestIsNoRequest) {
  const TSent a0{0, 0, 100}, a1{0, 1, 100};
  const struct {
    const char* name;
    std::vector<uint8_t> line;
    int result;
  } cases[] = {
      {"seven zero bytes and silence", std::vector<uint8_t>(7, 0x00), SdlTimedOut},
      {"a request of four bytes", Concat({LengthHeader(4), Datagrams(Bytes({0x11, 0x03, 0, 0}))[0],
                                          {TSdlLink::END}}),
       SdlCorrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Load(DlImageWithModules({250}), 104, 2);
    Window({1, 0, 0}, {a0, a1});
    port.Feed(c.line);
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(RequestWaits(), 2);
    EXPECT_EQ(AskAgainWaits(), 1);
  }
}

// The window count goes on from request to request and starts afresh only with a complete
// window: after the last, partial window (one block of two), a box that asks two blocks back
// gets one block before the tool listens again.
TEST_F(ModulePhase, TheWindowCountGoesOnAcrossRequests) {
  const TSent a0{0, 0, 100}, a1{0, 1, 100}, a2{0, 2, 50};
  Load(DlImageWithModules({250}), 104, 2);
  Window({1, 0, 0}, {a0, a1});
  Window({2, 0, 2}, {a2});
  Window({2, 0, 1}, {a1});
  Window({2, 0, 2}, {a2});
  FeedCleanSender(port, DataRequest({5, 0, 0}));
  ASSERT_EQ(Run(), DsmccOk);
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(port.Pending(), 0u);
}

// A box that did not get the DownloadInfoResponse repeats its DownloadInfoRequest instead of
// its first DownloadDataRequest: the same response goes again.
TEST_F(ModulePhase, ARepeatedInfoRequestGetsTheSameResponseAgain) {
  Load(DlImageWithModules({150}), 104, 2);
  std::vector<uint8_t> info = {0x11, 0x03, 0x10, 0x01, 0x80, 0x00, 0x00, 0x07, 0x5A,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x68,
                               0x00, 0x0D, 0x00, 0x01, 0x01, 0x09, 0x01, 0x00, 0x20,
                               0x5C, 0x0A, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00};
  info[11] = static_cast<uint8_t>(info.size() + 2 - 12);
  const uint16_t crc = crc16(info.data(), info.size(), 0);
  info.push_back(static_cast<uint8_t>(crc >> 8));
  info.push_back(static_cast<uint8_t>(crc));
  TInfoRequest_t request;
  ASSERT_EQ(dsmccDecodeInfoRequest(request, info.data(), info.size()), DsmccOk);
  ASSERT_EQ(dsmccFillInfoResponse(request, image, response), DsmccOk);
  response.downloadId = kDownloadId;
  std::vector<uint8_t> built(kMessageBufferSize);
  std::copy(info.begin(), info.end(), built.begin());
  built.resize(dsmccEncodeInfoResponse(response, built.data()));

  FeedCleanSender(port, info);
  FeedCleanReceiver(port, built.size());
  Window({1, 0, 0}, {{0, 0, 100}, {0, 1, 50}});
  FeedCleanSender(port, DataRequest({5, 0, 0}));
  ASSERT_EQ(Run(), DsmccOk);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), built);
  EXPECT_EQ(built[8], 0x5A);  // byte 8 of the repeated request, as for the first response
  messages.erase(messages.begin());
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(port.Pending(), 0u);
}

// Each damaged exchange is recovered from, but not without end: the ninth in a row ends the
// phase with the link's result.
TEST_F(ModulePhase, RecoveryIsBounded) {
  Load(DlImageWithModules({150}), 104, 2);
  for (int i = 0; i < 9; ++i) {
    port.Feed(LengthHeader(17));
    port.Feed({TSdlLink::END});
  }
  FeedCleanSender(port, DataRequest({1, 0, 0}));
  EXPECT_EQ(Run(), SdlTimedOut);
  EXPECT_EQ(RequestWaits(), 1);
  EXPECT_EQ(AskAgainWaits(), 8);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ModulePhase, LogsEachBlockAndTheRequests) {
  Load(DlImageWithModules({150}), 104, 4);
  Window({1, 0, 0}, {{0, 0, 100}, {0, 1, 50}});
  FeedCleanSender(port, DataRequest({5, 0, 2}));
  ASSERT_EQ(Run(), DsmccOk);
  const std::vector<std::string> lines = session.Lines();
  const std::vector<std::string> want = {"Rizuv! 1 \n",
                                         "Send block 1 \n",
                                         "in module 0\n",
                                         "Send block 2 \n",
                                         "in module 0\n",
                                         "We require an ack!0\n",
                                         "We got an req for block 2\n",
                                         "in module 0\n"};
  std::vector<std::string> got;
  bool phase = false;
  for (const std::string& l : lines) {
    phase = phase || l.rfind("Rizuv!", 0) == 0;
    if (phase && l != "sdlTransmitData") got.push_back(l);
  }
  EXPECT_EQ(got, want);
}

// Channel 1 counts blocks against a fixed maximum of 10, so long modules run past it;
// channel 2 counts modules.
TEST_F(ModulePhase, ProgressFollowsBlocksAndModules) {
  Load(DlImageWithModules({1200}), 104, 20);
  std::vector<TSent> blocks;
  for (uint16_t b = 0; b < 12; ++b) blocks.push_back({0, b, 100});
  Window({1, 0, 0}, blocks);
  FeedCleanSender(port, DataRequest({5, 0, 12}));
  ASSERT_EQ(Run(), DsmccOk);
  ASSERT_FALSE(blockProgress.empty());
  EXPECT_EQ(*std::max_element(blockProgress.begin(), blockProgress.end()), 12);
  EXPECT_EQ(session.Progress(1).Max, 10);
  EXPECT_EQ(session.Progress(2).Pos, 1);  // past the last module
  EXPECT_EQ(session.Progress(2).Max, 1);
  // The link's channel: the last block, 100 data bytes and 22 of header and trailer.
  EXPECT_EQ(session.Progress(0).Pos, 122);
  EXPECT_EQ(session.Progress(0).Max, 122);
}

// Runs every publish at once on the calling thread and notes it in the event list that
// the port writes to as well.
class TNotingDispatcher final : public TDispatcher {
 public:
  explicit TNotingDispatcher(std::vector<std::string>& events) : m_Events(events) {}
  void Post(std::function<void()> task) override {
    m_Events.push_back("publish");
    task();
  }
  bool IsMainThread() const override { return false; }

 private:
  std::vector<std::string>& m_Events;
};

// The box asks for the next window the moment it has the END of the last block. Between
// that END and the purge that starts listening for the request the tool must wait for
// nothing (a publish waits for the main thread), or the request may come in before the
// purge and be thrown away.
TEST(ModulePhaseTiming, NothingWaitsBetweenTheLastEndOfAWindowAndListening) {
  std::vector<std::string> events;
  TNotingDispatcher dispatcher(events);
  TBrevant session({&dispatcher});
  SetCurrentSession(&session);
  TScriptedPort port;
  int purgesNoted = 0;
  port.OnWrite([&](TScriptedPort& p, const uint8_t* data, std::size_t length) {
    // A purge is followed by a write before anything else can happen on the line.
    for (; purgesNoted < p.Purges(); ++purgesNoted) events.push_back("purge");
    if (length == 1 && data[0] == TSdlLink::END) events.push_back("END");
    if (length == 1 && data[0] == TSdlLink::OK_TO_SEND) events.push_back("OK");
  });
  TTempDir tmp;
  ASSERT_TRUE(WriteFileBytes(tmp.File("i.dl"), BuildDlImage(DlImageWithModules({250}))));
  TFileSnapshot snapshot;
  TDlImage_t image;
  ASSERT_EQ(imageOpen(image, snapshot, tmp.File("i.dl")), ImageOk);
  TInfoResponse_t response;
  response.downloadId = kDownloadId;
  response.blockSize = 104;
  response.windowSize = 2;
  response.tCDownloadWindow = 180000;
  response.numberOfModules = 1;
  FeedCleanSender(port, DataRequest({1, 0, 0}));
  FeedCleanReceiver(port, 122);
  FeedCleanReceiver(port, 122);
  FeedCleanSender(port, DataRequest({2, 0, 2}));
  FeedCleanReceiver(port, 72);
  FeedCleanSender(port, DataRequest({5, 0, 3}));
  auto engine = std::make_unique<TDsmccEngine>(port);
  EXPECT_EQ(dsmccSendModules(*engine, response, image), DsmccOk);
  SetCurrentSession(nullptr);

  // A reception starts with a purge and its first OK_TO_SEND; after the first one, each
  // must follow the END of the block before it directly.
  int receptions = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    if (events[i] != "purge" || events[i + 1] != "OK") continue;
    ++receptions;
    EXPECT_EQ(events[i - 1], "END") << "reception " << receptions;
  }
  EXPECT_EQ(receptions, 2);
  EXPECT_NE(std::find(events.begin(), events.end(), "publish"), events.end());
}

// The block builder on its own: a window may span the end of one module and the start of
// the next, and only one module is passed per call.
TEST(NextBlock, WindowCountSpansModulesAndResetsOnlyWhenComplete) {
  TTempDir tmp;
  TRecordingSession session;
  const TDlImagePlan plan = DlImageWithModules({0, 5, 0});
  ASSERT_TRUE(WriteFileBytes(tmp.File("i.dl"), BuildDlImage(plan)));
  TFileSnapshot snapshot;
  TDlImage_t image;
  ASSERT_EQ(imageOpen(image, snapshot, tmp.File("i.dl")), ImageOk);
  TInfoResponse_t response;
  response.blockSize = 104;
  response.windowSize = 2;
  TSendState_t state;
  std::vector<uint8_t> buffer(kMessageBufferSize);
  // Module 0 is empty and is passed without a block; module 1 follows.
  EXPECT_EQ(dsmccBuildNextBlock(buffer.data(), state, response, image), 5 + 22);
  EXPECT_EQ(state.currentModule, 1);
  // The empty module 2 after module 1 gets its block with no data.
  EXPECT_EQ(dsmccBuildNextBlock(buffer.data(), state, response, image), 22);
  EXPECT_EQ(state.currentModule, 2);
  EXPECT_EQ(state.windowCount, 2);
  EXPECT_EQ(dsmccBuildNextBlock(buffer.data(), state, response, image), 0);  // window complete
  EXPECT_EQ(state.windowCount, 0);
  EXPECT_EQ(dsmccBuildNextBlock(buffer.data(), state, response, image), 0);  // all modules sent
  EXPECT_EQ(state.currentModule, 3);
}

// Init opens the port, then the image; the first failure ends it with its text and a log
// line that says why.
class DsmccInit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.Create()); }
  // A session registered as the current one, as the window does before Init.
  std::unique_ptr<TDsmccSDl> Session() {
    auto s = std::make_unique<TDsmccSDl>(TSessionContext{&dispatcher, nullptr, &log});
    SetCurrentSession(s.get());
    return s;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    log.Drain([&](std::string_view l) { lines.emplace_back(l); });
    return lines;
  }
  void TearDown() override { SetCurrentSession(nullptr); }

  TTempDir tmp;
  TPtyPair pty;
  TQueueDispatcher dispatcher;
  TLogRing log;
};

TEST_F(DsmccInit, SucceedsWithTitledChannelsAndTheImageLogged) {
  const std::string image = tmp.File("good.dl");
  ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules({10, 20}))));
  auto s = Session();
  EXPECT_EQ(s->Init(image, pty.SlavePath()), 1);
  EXPECT_EQ(s->GetState(), StateInit);
  TSDLProgress_t p[3];
  s->CopyProgress(p);
  const char* titles[] = {"Current Block", "Current Module", "Download progress"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].Title, titles[i]);
    EXPECT_EQ(p[i].Max, 100);
    EXPECT_EQ(p[i].Pos, 0);
  }
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "imageOpen() OK!, file:   " + image),
            lines.end());
}

TEST_F(DsmccInit, APortThatCannotBeOpenedStopsBeforeTheImage) {
  const std::string image = tmp.File("good.dl");
  ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules({10}))));
  auto s = Session();
  const std::string port = tmp.File("ttyNone");
  EXPECT_EQ(s->Init(image, port), 0);
  std::string text;
  s->GetError(text);
  EXPECT_EQ(text, "Open " + port + " failed!");
  EXPECT_EQ(s->GetState(), StateError);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "serialOpen: " + port + ": No such file or directory");
}

TEST_F(DsmccInit, ABrokenImageFailsWithItsNameAndTheCheckInTheLog) {
  const std::string image = tmp.File("broken.dl");
  ASSERT_TRUE(WriteFileBytes(
      image, BuildBrokenDlImage(DlImageWithModules({10, 20}), TDlBreak::ModulesOutOfOrder)));
  auto s = Session();
  EXPECT_EQ(s->Init(image, pty.SlavePath()), 0);
  std::string text;
  s->GetError(text);
  EXPECT_EQ(text, "Unable to open " + image);
  const std::vector<std::string> lines = Lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "imageOpen: the record at position 0 has moduleId 1"),
      lines.end());
}

// The session's own texts.
// Every code the link and the messages can end a download with: its text, byte for byte,
// and its kind, which the pages that follow the session act on.
TEST(DsmccSession, EachCodeHasItsTextAndKind) {
  using K = TFailureKind;
  struct {
    int32_t code;
    const char* text;
    TFailureKind kind;
  } cases[] = {
      {80, "dsmcc 0050: ", K::Protocol},
      {81, "dsmcc 0051: ", K::Protocol},
      {82, "dsmcc 0052: ", K::Protocol},
      {83, "dsmcc 0053: Invalid software id", K::WrongImage},
      {88, "dsmcc 0058: ", K::LineFailed},
      {89, "dsmcc 0059: Block size too small", K::WrongImage},
      {90, "dsmcc 005A: Block size too large", K::WrongImage},
      {272, "dsmcc 0110: Download interrupted, timed out", K::BoxSilent},
      {273, "dsmcc 0111: Download interrupted, corrupted", K::LineFailed},
      {274, "dsmcc 0112: ", K::Protocol},
      {275, "dsmcc 0113: ", K::Protocol},
      // No engine produces these: the text still shows the code.
      {84, "dsmcc 0054: ", K::Unknown},
      {-1, "dsmcc FFFFFFFF: ", K::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TQueueDispatcher dispatcher;
    TDsmccSDl session({&dispatcher});
    session.ReportError(c.code);
    std::string text;
    TFailureKind kind = K::None;
    EXPECT_EQ(session.GetError(text, kind), c.code);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(session.GetState(), StateError);
  }
}

}  // namespace

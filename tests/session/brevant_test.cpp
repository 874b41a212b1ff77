#include "session/brevant.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"
#include "session/dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main-thread side of a session on the test thread and records what each
// publish left in the published copies.
class TRecordingDispatcher final : public TDispatcher {
 public:
  void Post(std::function<void()> task) override { m_Queue.Post(std::move(task)); }
  bool IsMainThread() const override { return m_Queue.IsMainThread(); }

  // Follows the session until it shows a final state (or the time runs out).
  void RunUntilFinal(TBrevant& s, int maxMs = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    while (!IsFinalState(s.GetState()) && Clock::now() < end) {
      m_Queue.RunFor(20);
      Record(s);
    }
  }
  void Record(TBrevant& s) {
    TSDLProgress_t p[3];
    s.CopyProgress(p);
    samples.push_back({s.GetState(), p[0].Pos, p[1].Pos, p[2].Pos});
  }
  void RunFor(int ms) { m_Queue.RunFor(ms); }

  struct TSample {
    uint8_t state;
    int32_t pos0, pos1, pos2;
  };
  std::vector<TSample> samples;

 private:
  TQueueDispatcher m_Queue;
};

// Records every published change by stepping the queue one task at a time.
class TSteppingDispatcher final : public TDispatcher {
 public:
  explicit TSteppingDispatcher(std::function<void()> afterTask) : m_After(std::move(afterTask)) {}
  void Post(std::function<void()> task) override {
    m_Queue.Post([this, task = std::move(task)] {
      task();
      m_After();
    });
  }
  bool IsMainThread() const override { return m_Queue.IsMainThread(); }
  void RunFor(int ms) { m_Queue.RunFor(ms); }

 private:
  TQueueDispatcher m_Queue;
  std::function<void()> m_After;
};

class TPrompt final : public TConnectPrompt {
 public:
  explicit TPrompt(bool answer) : m_Answer(answer) {}
  bool AskConnect() override {
    ++asked;
    return m_Answer;
  }
  int asked = 0;

 private:
  bool m_Answer;
};

TEST(Session, ConstructedSessionIsEmpty) {
  TQueueDispatcher d;
  TBrevant s({&d});
  EXPECT_EQ(s.GetState(), StateConfig);
  std::string text = "x";
  EXPECT_EQ(s.GetError(text), 0);
  EXPECT_EQ(text, "");
  TSDLProgress_t p[3];
  s.CopyProgress(p);
  for (const auto& c : p) {
    EXPECT_EQ(c.Max, 0);
    EXPECT_EQ(c.Pos, 0);
    EXPECT_EQ(c.Title, "");
  }
}

TEST(Session, SetProgressKeepsMaximumAndTitleUnlessGiven) {
  TQueueDispatcher d;
  TBrevant s({&d});
  struct {
    int channel;
    int32_t pos, max;
    const char* title;
    int32_t wantPos, wantMax;
    const char* wantTitle;
  } steps[] = {
      {1, 0, 100, "Current Module", 0, 100, "Current Module"},
      {1, 7, -1, "", 7, 100, "Current Module"},  // -1 keeps the maximum
      {1, 8, 10, "", 8, 10, "Current Module"},   // an empty title never clears one
      {1, 2, 0, "Other", 2, 0, "Other"},
      {2, 5, -1, "", 5, 0, ""},  // channels are independent
  };
  for (const auto& st : steps) {
    s.SetProgress(st.channel, st.pos, st.max, st.title);
    TSDLProgress_t p[3];
    s.CopyProgress(p);
    EXPECT_EQ(p[st.channel].Pos, st.wantPos);
    EXPECT_EQ(p[st.channel].Max, st.wantMax);
    EXPECT_EQ(p[st.channel].Title, st.wantTitle);
  }
}

TEST(Session, ReportErrorTexts) {
  struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {258, "#258 0x0102"},
      {10, "#10 0x000A"},
      {-1, "#-1 0xFFFFFFFF"},
      {0x12345, "#74565 0x12345"},
  };
  for (const auto& c : cases) {
    TQueueDispatcher d;
    TBrevant s({&d});
    s.ReportError(c.code);
    std::string text;
    TFailureKind kind = TFailureKind::None;
    EXPECT_EQ(s.GetError(text, kind), c.code);
    EXPECT_EQ(text, c.text);
    // The base knows no codes of its own.
    EXPECT_EQ(kind, TFailureKind::Unknown);
    EXPECT_EQ(s.GetState(), StateError);
  }
}

class TFailingInit final : public TBrevant {
 public:
  using TBrevant::TBrevant;
  int32_t Init(const std::string& f, const std::string& p) override {
    if (TBrevant::Init(f, p) == 0) return 0;
    Fail("Open " + p + " failed!", TFailureKind::PortOpen);
    return 0;
  }
  void Execute() override { executed = true; }
  bool executed = false;
};

TEST(Session, FailInsideInitIsVisibleAtOnceAndDestroyingTheUnstartedSessionRunsNothing) {
  TQueueDispatcher d;
  bool executed = false;
  {
    TFailingInit s({&d});
    EXPECT_EQ(s.Init("a.dl", "COM3:"), 0);
    std::string text;
    TFailureKind kind = TFailureKind::None;
    s.GetError(text, kind);
    EXPECT_EQ(text, "Open COM3: failed!");
    EXPECT_EQ(kind, TFailureKind::PortOpen);
    EXPECT_EQ(s.GetState(), StateError);
    executed = s.executed;
  }
  EXPECT_FALSE(executed);
}

// A session with a line of its own: it opens the port it is given, reads what the box says
// within 100 ms, and fails with `code`, whose kind says silence when it is 272.
class TLineSession final : public TBrevant {
 public:
  TLineSession(const TSessionContext& context, int32_t code) : TBrevant(context), m_Code(code) {}
  ~TLineSession() override { StopWorker(); }
  int32_t Init(const std::string& f, const std::string& p) override {
    if (TBrevant::Init(f, p) == 0) return 0;
    if (!OpenLine(m_Port, p, TSerialPort::TModemLines::Inactive,
                  {"Open " + p + " failed!", "Open " + p + " failed!", "serialOpen"})) {
      return 0;
    }
    SetLineBytesAhead({1000, 200});
    return 1;
  }
  void Execute() override {
    SetState(StateWaiting);
    uint8_t buffer[16];
    if (m_Code == 0) {
      // Waits for ever, publishing nothing, like a session waiting for the box.
      while (!TerminateRequested()) (void)m_Port.Read(buffer, sizeof buffer, 50);
      return;
    }
    (void)m_Port.Read(buffer, sizeof buffer, 100);
    ReportError(m_Code);
  }
  TFailure CodeFailure(int32_t code) const override {
    return {"code " + std::to_string(code),
            code == 272 ? TFailureKind::BoxSilent : TFailureKind::Protocol};
  }

 private:
  int32_t m_Code;
  TSerialPort m_Port;
};

// A pseudo-terminal reached through a link of our own, which the test can take away as an
// adapter pulled out takes its device node.
class LineFault : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Create());
    char tmpl[] = "/tmp/brevant-line-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    link = dir + "/ttyUSB0";
    std::filesystem::create_symlink(pty.SlavePath(), link);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  TLineStatus_t RunToTheEnd(TLineSession& s) {
    s.Start();
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!IsFinalState(s.GetState()) && Clock::now() < end) d.RunFor(10);
    return s.GetLine();
  }
  TQueueDispatcher d;
  TPtyPair pty;
  std::string dir, link;
};

TEST_F(LineFault, TheSessionSaysWhyItsLineFailed) {
  {
    // The device would not open: the system's error number and words.
    TLineSession s({&d}, 0);
    EXPECT_EQ(s.Init("a.dl", dir + "/ttyUSB9"), 0);
    const TLineStatus_t& line = s.GetLine();
    EXPECT_EQ(line.fault, TLineFault::OpenFailed);
    EXPECT_EQ(line.openErrno, ENOENT);
    EXPECT_EQ(line.reason, dir + "/ttyUSB9: No such file or directory");
    EXPECT_EQ(line.device, dir + "/ttyUSB9");
  }
  {
    // The box said a few bytes, then nothing more.
    TLineSession s({&d}, 272);
    ASSERT_EQ(s.Init("a.dl", link), 1);
    ASSERT_EQ(write(pty.MasterFd(), "abcde", 5), 5);
    const TLineStatus_t line = RunToTheEnd(s);
    EXPECT_EQ(s.GetState(), StateError);
    EXPECT_EQ(line.bytesPerSecond, 1920);
    EXPECT_EQ(line.fault, TLineFault::BoxSilent);
    EXPECT_EQ(line.reason, "No answer from the box on " + link);
    EXPECT_EQ(line.received, 5u);
  }
  {
    // A failure that has nothing to do with the line.
    TLineSession s({&d}, 83);
    ASSERT_EQ(s.Init("a.dl", link), 1);
    EXPECT_EQ(RunToTheEnd(s).fault, TLineFault::None);
  }
  {
    // The node went away: whatever the code, the adapter is what to look at.
    TLineSession s({&d}, 272);
    ASSERT_EQ(s.Init("a.dl", link), 1);
    std::filesystem::remove(link);
    const TLineStatus_t line = RunToTheEnd(s);
    EXPECT_EQ(line.fault, TLineFault::DeviceGone);
    EXPECT_EQ(line.reason, link + ": the device has gone");
    // Not a silent box: the line itself failed.
    std::string text;
    TFailureKind kind = TFailureKind::None;
    s.GetError(text, kind);
    EXPECT_EQ(kind, TFailureKind::LineFailed);
  }
}

TEST_F(LineFault, ByteCountsReachTheMainThreadWhileTheWorkerPublishesNothing) {
  TLineSession s({&d}, 0);
  ASSERT_EQ(s.Init("a.dl", link), 1);
  s.Start();
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (s.GetState() != StateWaiting && Clock::now() < end) d.RunFor(10);
  ASSERT_EQ(s.GetState(), StateWaiting);
  EXPECT_EQ(s.GetLine().portName, link);
  EXPECT_EQ(s.GetLine().toSend, 1000u);
  EXPECT_EQ(s.GetLine().toReceive, 200u);
  ASSERT_EQ(write(pty.MasterFd(), "xyz", 3), 3);
  while (s.GetLine().received < 3 && Clock::now() < end) {
    d.RunFor(10);
    s.PublishLineCounts();
  }
  EXPECT_EQ(s.GetLine().received, 3u);
  // After an abort nothing is published any more, counts included.
  s.Abort();
  ASSERT_EQ(write(pty.MasterFd(), "more", 4), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s.PublishLineCounts();
  EXPECT_EQ(s.GetLine().received, 3u);
}

TEST(Session, SimulationWithOkCountsThroughEveryChannel) {
  TPrompt prompt(true);
  std::vector<std::array<int32_t, 4>> published;
  TBrevant* session = nullptr;
  TSteppingDispatcher d([&] {
    TSDLProgress_t p[3];
    session->CopyProgress(p);
    published.push_back({session->GetState(), p[0].Pos, p[1].Pos, p[2].Pos});
  });
  TBrevant s({&d, &prompt});
  session = &s;
  s.Init("x.dl", "COM1:");
  s.Start();
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!IsFinalState(s.GetState()) && Clock::now() < end) d.RunFor(10);
  ASSERT_EQ(s.GetState(), StateOk);
  EXPECT_EQ(prompt.asked, 1);
  // Waiting, the question, downloading, 250 progress steps, Ok.
  std::vector<std::array<int32_t, 4>> progress;
  for (const auto& p : published)
    if (p[0] == StateDownloading) progress.push_back(p);
  ASSERT_EQ(progress.size(), 251u);  // the state change itself, then 250 steps
  int step = 1;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(progress[step][1], i);
    ++step;
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(progress[step][2], j);
      ++step;
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(progress[step][3], k);
        ++step;
      }
    }
  }
  EXPECT_EQ(step, 251);
  TSDLProgress_t p[3];
  s.CopyProgress(p);
  EXPECT_EQ(p[0].Max, 0);  // the simulation never sets a maximum or a title
  EXPECT_EQ(p[0].Title, "");
}

TEST(Session, SimulationWithCancelEndsInTimeOut) {
  TPrompt prompt(false);
  TRecordingDispatcher d;
  TBrevant s({&d, &prompt});
  s.Init("x.dl", "COM1:");
  s.Start();
  d.RunUntilFinal(s);
  ASSERT_EQ(s.GetState(), StateError);
  std::string text;
  s.GetError(text);
  EXPECT_EQ(text, "Time out...");
}

// A session that waits for the box without time limit, as a real one does.
class TWaitingSession final : public TBrevant {
 public:
  using TBrevant::TBrevant;
  ~TWaitingSession() override { StopWorker(); }
  void Execute() override {
    SetState(StateWaiting);
    TerminateSignal().SleepFor(60000);
    SetProgress(0, 99, 99, "late");
    SetState(StateOk);
    returned = true;
  }
  std::atomic<bool> returned{false};
};

TEST(Session, AbortIsPublishedAtOnceAndTheWorkerPublishesNothingMore) {
  TRecordingDispatcher d;
  auto s = std::make_unique<TWaitingSession>(TSessionContext{&d});
  s->Init("x.dl", "COM1:");
  s->Start();
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (s->GetState() != StateWaiting && Clock::now() < end) d.RunFor(10);
  ASSERT_EQ(s->GetState(), StateWaiting);

  s->Abort();
  EXPECT_EQ(s->GetState(), StateAborted);
  // The worker wakes, tries to publish Ok and returns; nothing it sets becomes visible.
  const auto t0 = Clock::now();
  while (!s->returned && Clock::now() - t0 < std::chrono::seconds(2)) d.RunFor(10);
  EXPECT_TRUE(s->returned);
  d.RunFor(50);
  EXPECT_EQ(s->GetState(), StateAborted);
  TSDLProgress_t p[3];
  s->CopyProgress(p);
  EXPECT_EQ(p[0].Pos, 0);

  const auto t1 = Clock::now();
  s.reset();
  EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(300));
}

TEST(Session, DestroyingARunningSessionWhoseMainThreadIsBusyDoesNotHang) {
  // The main thread never runs the queue: the worker's first publish is left waiting, and
  // the destruction must end that wait rather than block on it.
  TQueueDispatcher d;
  auto s = std::make_unique<TBrevant>(TSessionContext{&d});
  s->Init("x.dl", "COM1:");
  s->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto t0 = Clock::now();
  s.reset();
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(300));
  d.RunPending();  // the abandoned publish finds no session and does nothing
}

class TProbe final : public TBrevant {
 public:
  using TBrevant::TBrevant;
  void LogLine(std::string_view line, int32_t) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(Session, EntryPointsReachTheSessionRegisteredLast) {
  TQueueDispatcher d;
  TProbe first({&d});
  TProbe second({&d});
  SetCurrentSession(&first);
  SetCurrentSession(&second);
  second.SetProgress(2, 0, 100, "Download partion %");
  SessionSetProgress(2, 40, -1);
  SessionLogLine("sdlTransmitData");
  SessionLogF("Send block %d ", 3);
  SessionSetDownloading();
  TSDLProgress_t p[3];
  second.CopyProgress(p);
  EXPECT_EQ(p[2].Pos, 40);
  EXPECT_EQ(p[2].Max, 100);
  EXPECT_EQ(p[2].Title, "Download partion %");
  EXPECT_EQ(second.GetState(), StateDownloading);
  EXPECT_EQ(second.lines, (std::vector<std::string>{"sdlTransmitData", "Send block 3 "}));
  EXPECT_TRUE(first.lines.empty());
  SetCurrentSession(nullptr);
}

TEST(Session, StateTexts) {
  const char* want[] = {"Config",      "Initialisation", "Waiting for response", "Downloading...",
                        "Download OK", "Download error", "Aborted by user"};
  for (uint8_t i = 0; i < 7; ++i) EXPECT_STREQ(StateText(i), want[i]);
}

}  // namespace

/*
 * Tests FollowBoxes, which follows a list of TBoxRun entries and reports to a TBoxesDisplay until
 * their sessions end or an interrupt flag is set. TTimedSession is a TBrevant whose Execute
 * publishes a state and progress on a timed schedule. TRecordingDisplay records when each Show
 * happened and the first box's state, and counts Ended and Finish calls. OneBox builds a one-entry
 * list and starts its session before FollowBoxes sees it. The tests check three things: a final
 * state ends the wait at once, Show runs at most once per tick, and an interrupt turns into an
 * aborted state with exit 130; each run ends with the box's session pointer reset.
 */
#include "cli/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Gives whole milliseconds, truncated, which is why the gap checks below allow one millisecond
// less than the tick.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A session that publishes progress for `busyMs`, then ends in `finalState`; with a
// negative `busyMs` it waits until it is aborted.
class TTimedSession final : public TBrevant {
 public:
  TTimedSession(const TSessionContext& context, int busyMs, uint8_t finalState)
      : TBrevant(context), m_BusyMs(busyMs), m_FinalState(finalState) {}
  // Stops the worker here, while m_BusyMs and m_FinalState, which Execute reads, still exist.
  ~TTimedSession() override { StopWorker(); }

  void Execute() override {
    SetState(StateDownloading);
    // A negative busyMs sleeps on the terminate signal for up to 60 s. Only an abort ends it
    // early, and it returns without setting a final state.
    if (m_BusyMs < 0) {
      TerminateSignal().SleepFor(60000);
      return;
    }
    const auto start = Clock::now();
    // With busyMs 0 the condition is false at once, so the final state is set with no progress
    // published.
    for (int32_t i = 0; MsSince(start) < m_BusyMs; ++i) {
      // The counter i changes on every call, so each publish differs; at 1 ms per pass, one second
      // gives about 1000 publishes.
      SetProgress(2, i, -1, "");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SetState(m_FinalState);
  }

 private:
  int m_BusyMs;
  uint8_t m_FinalState;
};

struct TShown {
  long long atMs;
  uint8_t state;
};

// Keeps what FollowBoxes shows of its one box.
class TRecordingDisplay final : public TBoxesDisplay {
 public:
  explicit TRecordingDisplay(Clock::time_point start) : m_Start(start) {}
  void Log(const TBoxRun&, std::string_view) override {}
  void Show(const std::vector<TBoxRun>& boxes) override {
    // Records only the first box's state, because these tests always build exactly one box.
    shown.push_back({MsSince(m_Start), boxes.front().view.state});
  }
  void Ended(const TBoxRun&) override { ++ended; }
  void Finish(const std::vector<TBoxRun>&, bool) override { ++finished; }
  std::vector<TShown> shown;
  int ended = 0;
  int finished = 0;

 private:
  Clock::time_point m_Start;
};

// One box whose session is `session`, started.
std::vector<TBoxRun> OneBox(std::unique_ptr<TBrevant> session) {
  std::vector<TBoxRun> boxes;
  boxes.emplace_back("line");
  boxes.front().start = Clock::now();
  boxes.front().session = std::move(session);
  // The session is already running when FollowBoxes takes the list.
  boxes.front().session->Start();
  return boxes;
}

TEST(FollowBoxes, AFinalStateEndsTheWaitWithoutWaitingForTheTick) {
  for (uint8_t finalState : {StateOk, StateError}) {
    TQueueDispatcher dispatcher;
    std::atomic<bool> interrupted{false};
    const auto start = Clock::now();
    TRecordingDisplay display(start);
    std::vector<TBoxRun> boxes =
        OneBox(std::make_unique<TTimedSession>(TSessionContext{&dispatcher}, 0, finalState));
    // A tick far longer than the test may take: only the final state can end the wait.
    EXPECT_FALSE(FollowBoxes(dispatcher, boxes, interrupted, 30000, display));
    EXPECT_LT(MsSince(start), 10000);
    ASSERT_EQ(display.shown.size(), 1u);
    EXPECT_EQ(display.shown[0].state, finalState);
    // StateOk maps to exit 0 and StateError to exit 1.
    EXPECT_EQ(boxes.front().exit, finalState == StateOk ? 0 : 1);
    EXPECT_EQ(boxes.front().session, nullptr);  // destroyed once final: port and files gone
    EXPECT_EQ(display.ended, 1);
    EXPECT_EQ(display.finished, 1);
  }
}

TEST(FollowBoxes, ShowsAtMostOncePerTickWhileTheSessionPublishes) {
  constexpr int kTickMs = 100;
  TQueueDispatcher dispatcher;
  std::atomic<bool> interrupted{false};
  const auto start = Clock::now();
  TRecordingDisplay display(start);
  // About 1000 publishes in the second the session runs.
  std::vector<TBoxRun> boxes =
      OneBox(std::make_unique<TTimedSession>(TSessionContext{&dispatcher}, 1000, StateOk));
  EXPECT_FALSE(FollowBoxes(dispatcher, boxes, interrupted, kTickMs, display));
  const std::vector<TShown>& shown = display.shown;
  // At a 100 ms tick over about 1000 ms, at least three shows are expected: some while running and
  // the final one.
  ASSERT_GE(shown.size(), 3u) << "the running session was not shown while it ran";
  EXPECT_EQ(shown.back().state, StateOk);
  for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
    EXPECT_EQ(shown[i].state, StateDownloading);
    // The first show's gap is measured from start, and each later gap from the previous show.
    const long long gap = shown[i].atMs - (i == 0 ? 0 : shown[i - 1].atMs);
    EXPECT_GE(gap, kTickMs - 1) << "show " << i;
  }
}

TEST(FollowBoxes, AnInterruptAbortsARunningSession) {
  TQueueDispatcher dispatcher;
  std::atomic<bool> interrupted{false};
  const auto start = Clock::now();
  TRecordingDisplay display(start);
  std::vector<TBoxRun> boxes =
      OneBox(std::make_unique<TTimedSession>(TSessionContext{&dispatcher}, -1, StateOk));
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The flag is atomic because this thread sets it while FollowBoxes reads it on the test
    // thread.
    interrupted = true;
  });
  EXPECT_TRUE(FollowBoxes(dispatcher, boxes, interrupted, 100, display));
  const long long tookMs = MsSince(start);
  user.join();
  // Proves FollowBoxes did not return before the flag was set at 300 ms.
  EXPECT_GE(tookMs, 300);
  EXPECT_LT(tookMs, 5000);
  ASSERT_GE(display.shown.size(), 2u);
  EXPECT_EQ(display.shown.back().state, StateAborted);
  // An interrupted box gets exit 130, the same status the CLI test expects on SIGINT and SIGTERM.
  EXPECT_EQ(boxes.front().exit, 130);
  EXPECT_EQ(boxes.front().session, nullptr);
}

}  // namespace

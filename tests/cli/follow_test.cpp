/*
 * Tests FollowSession, which watches one started TBrevant session and passes a TSessionView to a
 * callback at most once per tick. It returns a TFollowEnd that says whether a final state or the
 * interrupt flag ended the wait. The same TTimedSession helper drives the timing: busyMs 0 ends at
 * once, 1000 publishes for a second, and a negative value waits for an abort. On interrupt,
 * FollowSession does not abort the session itself; the test checks it is still downloading and
 * then aborts it.
 */
#include "cli/follow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A session that publishes progress for `busyMs`, then ends in `finalState`; with a
// negative `busyMs` it waits until it is aborted.
class TTimedSession final : public TBrevant {
 public:
  TTimedSession(const TSessionContext& context, int busyMs, uint8_t finalState)
      : TBrevant(context), m_BusyMs(busyMs), m_FinalState(finalState) {}
  ~TTimedSession() override { StopWorker(); }

  void Execute() override {
    SetState(StateDownloading);
    if (m_BusyMs < 0) {
      TerminateSignal().SleepFor(60000);
      return;
    }
    const auto start = Clock::now();
    for (int32_t i = 0; MsSince(start) < m_BusyMs; ++i) {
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

TEST(FollowSession, AFinalStateEndsTheWaitWithoutWaitingForTheTick) {
  for (uint8_t finalState : {StateOk, StateError}) {
    TQueueDispatcher dispatcher;
    // {&dispatcher} builds the TSessionContext, so the session publishes through the same
    // dispatcher FollowSession waits on.
    TTimedSession session({&dispatcher}, 0, finalState);
    std::atomic<bool> interrupted{false};
    std::vector<TShown> shown;
    const auto start = Clock::now();
    session.Start();
    // A tick far longer than the test may take: only the final state can end the wait.
    const TFollowEnd end =
        FollowSession(dispatcher, session, interrupted, 30000, [&](const TSessionView& view) {
          shown.push_back({MsSince(start), view.state});
        });
    // Final means the session reached StateOk or StateError; it is not reported on interrupt.
    EXPECT_EQ(end, TFollowEnd::Final);
    EXPECT_LT(MsSince(start), 10000);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].state, finalState);
  }
}

TEST(FollowSession, ShowsAtMostOncePerTickWhileTheSessionPublishes) {
  constexpr int kTickMs = 100;
  TQueueDispatcher dispatcher;
  // About 1000 publishes in the second the session runs.
  TTimedSession session({&dispatcher}, 1000, StateOk);
  std::atomic<bool> interrupted{false};
  std::vector<TShown> shown;
  const auto start = Clock::now();
  session.Start();
  EXPECT_EQ(FollowSession(dispatcher, session, interrupted, kTickMs,
                          [&](const TSessionView& view) {
                            shown.push_back({MsSince(start), view.state});
                          }),
            TFollowEnd::Final);
  ASSERT_GE(shown.size(), 3u) << "the running session was not shown while it ran";
  EXPECT_EQ(shown.back().state, StateOk);
  for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
    EXPECT_EQ(shown[i].state, StateDownloading);
    // Each gap must be at least one tick, less 1 ms for the truncation in MsSince.
    const long long gap = shown[i].atMs - (i == 0 ? 0 : shown[i - 1].atMs);
    EXPECT_GE(gap, kTickMs - 1) << "show " << i;
  }
}

TEST(FollowSession, AnInterruptEndsTheWaitOfARunningSession) {
  TQueueDispatcher dispatcher;
  TTimedSession session({&dispatcher}, -1, StateOk);
  std::atomic<bool> interrupted{false};
  session.Start();
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    interrupted = true;
  });
  int shows = 0;
  const auto start = Clock::now();
  const TFollowEnd end =
      FollowSession(dispatcher, session, interrupted, 100, [&](const TSessionView&) { ++shows; });
  const long long tookMs = MsSince(start);
  user.join();
  EXPECT_EQ(end, TFollowEnd::Interrupted);
  EXPECT_GE(tookMs, 300);
  EXPECT_GE(shows, 1);
  // The caller aborts; the session itself has not ended.
  EXPECT_EQ(session.GetState(), StateDownloading);
  // Abort wakes the 60 s sleep in Execute, so the session ends before it goes out of scope.
  session.Abort();
}

}  // namespace

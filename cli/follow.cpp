#include "cli/follow.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// How often a raised interrupt flag is looked at.
constexpr int kPollMs = 50;

}  // namespace

TFollowEnd FollowSession(TQueueDispatcher& dispatcher, TBrevant& session,
                         const std::atomic<bool>& interrupted, int tickMs,
                         const std::function<void(const TSessionView&)>& show) {
  const auto stop = [&] { return interrupted.load() || IsFinalState(session.GetState()); };
  auto nextShow = Clock::now() + std::chrono::milliseconds(tickMs);
  for (;;) {
    while (!stop()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextShow - Clock::now());
      if (left.count() <= 0) break;
      dispatcher.RunFor(static_cast<int>(std::min<long long>(left.count(), kPollMs)), stop);
    }
    // A session that has ended reports how, even when the interrupt came at the same time.
    if (interrupted.load() && !IsFinalState(session.GetState())) return TFollowEnd::Interrupted;
    const TSessionView view = ReadSession(session);
    show(view);
    if (view.final) return TFollowEnd::Final;
    // Counted from this show, so two shows are never closer than a tick.
    nextShow = Clock::now() + std::chrono::milliseconds(tickMs);
  }
}

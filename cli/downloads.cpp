#include "cli/downloads.h"

#include <algorithm>

namespace {

using TClock = TBoxRun::TClock;

// How often a raised interrupt flag is looked at.
constexpr int kPollMs = 50;

void DrainLog(TBoxRun& box, TBoxesDisplay& display) {
  box.log->Drain([&](std::string_view line) { display.Log(box, line); });
}

// The box's session has reached a final state, or the user stopped it: the session goes.
void EndBox(TBoxRun& box, int exit, TBoxesDisplay& display) {
  box.session.reset();
  box.exit = exit;
  box.end = TClock::now();
  DrainLog(box, display);
  display.Ended(box);
}

}  // namespace

double TBoxRun::Seconds() const {
  const TClock::time_point until = Ended() ? end : TClock::now();
  return std::chrono::duration<double>(until - start).count();
}

int TBoxRun::Percent() const {
  if (exit == 0) return 100;
  const TLineStatus_t& l = view.line;
  if (l.toSend == 0) return 0;
  return static_cast<int>(std::min<uint64_t>(99, l.sent * 100 / l.toSend));
}

void StartBoxes(std::vector<TBoxRun>& boxes, const std::string& image, TDispatcher& dispatcher,
                TConnectPrompt* prompt, bool simulate, TBoxesDisplay& display) {
  for (TBoxRun& box : boxes) {
    box.start = TClock::now();
    TDownloadStart start =
        StartDownload(image, box.line, {&dispatcher, prompt, box.log.get()}, simulate);
    if (!start.session) {
      box.view.state = StateError;
      box.view.status = StateText(StateError);
      box.view.errorText = start.errorText;
      box.view.failureKind = start.failureKind;
      box.view.line = start.line;
      EndBox(box, 1, display);
      continue;
    }
    box.session = std::move(start.session);
    box.view = ReadSession(*box.session);
  }
  // Each worker reports to its own session from now on; nothing may reach the last one
  // registered once it is gone.
  SetCurrentReporter(nullptr);
  for (TBoxRun& box : boxes) {
    if (box.session) box.session->Start();
  }
}

bool FollowBoxes(TQueueDispatcher& dispatcher, std::vector<TBoxRun>& boxes,
                 const std::atomic<bool>& interrupted, int tickMs, TBoxesDisplay& display) {
  const auto running = [&] {
    return std::any_of(boxes.begin(), boxes.end(), [](const TBoxRun& b) { return !b.Ended(); });
  };
  const auto anyFinal = [&] {
    return std::any_of(boxes.begin(), boxes.end(), [](const TBoxRun& b) {
      return b.session && IsFinalState(b.session->GetState());
    });
  };
  const auto stop = [&] { return interrupted.load() || anyFinal(); };
  auto nextShow = TClock::now() + std::chrono::milliseconds(tickMs);
  while (running()) {
    while (!stop()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextShow - TClock::now());
      if (left.count() <= 0) break;
      dispatcher.RunFor(static_cast<int>(std::min<long long>(left.count(), kPollMs)), stop);
    }
    const bool stopped = interrupted.load();
    for (TBoxRun& box : boxes) {
      if (!box.session) continue;
      // A session that has ended reports how, even when the interrupt came at the same time.
      if (stopped && !IsFinalState(box.session->GetState())) box.session->Abort();
      box.view = ReadSession(*box.session);
      DrainLog(box, display);
    }
    display.Show(boxes);
    for (TBoxRun& box : boxes) {
      if (!box.session || !box.view.final) continue;
      EndBox(box,
             box.view.state == StateOk        ? 0
             : box.view.state == StateAborted ? 130
                                              : 1,
             display);
    }
    // Counted from this show, so two shows are never closer than a tick.
    nextShow = TClock::now() + std::chrono::milliseconds(tickMs);
  }
  display.Finish(boxes, interrupted.load());
  return interrupted.load();
}

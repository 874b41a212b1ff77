#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/dispatcher.h"
#include "session/log_ring.h"
#include "wizard/wizard.h"

// One box: the same image goes to every line, each download with a session of its own, so
// that one box failing, hanging or being unplugged never disturbs the others.
struct TBoxRun {
  using TClock = std::chrono::steady_clock;

  explicit TBoxRun(std::string onLine) : line(std::move(onLine)) {}

  std::string line;  // as the user named it: "/dev/ttyUSB0", "COM2:"
  std::unique_ptr<TLogRing> log = std::make_unique<TLogRing>();
  std::unique_ptr<TBrevant> session;  // while it runs
  TSessionView view;                  // as last looked at
  int exit = -1;                      // once ended: 0 OK, 1 failed, 130 stopped by the user
  TClock::time_point start;
  TClock::time_point end;

  bool Ended() const { return exit >= 0; }
  double Seconds() const;
  // Bytes sent of those the download will send, in per cent; 100 once it succeeded.
  int Percent() const;
};

// What the command line shows of the boxes.
class TBoxesDisplay {
 public:
  virtual ~TBoxesDisplay() = default;
  // A log line of a box.
  virtual void Log(const TBoxRun& box, std::string_view line) = 0;
  // At most once per tick: every box as last looked at.
  virtual void Show(const std::vector<TBoxRun>& boxes) = 0;
  // A box has ended (its exit, view and error are final); once per box.
  virtual void Ended(const TBoxRun& box) = 0;
  // All have ended; `interrupted` when the user stopped them.
  virtual void Finish(const std::vector<TBoxRun>& boxes, bool interrupted) = 0;
};

// Starts a download of `image` on every box's line: the method by the image's suffix, each
// session registered while its Init runs. A box whose Init fails has ended at once with its
// error; the others go on.
void StartBoxes(std::vector<TBoxRun>& boxes, const std::string& image, TDispatcher& dispatcher,
                TConnectPrompt* prompt, bool simulate, TBoxesDisplay& display);

// Follows the running boxes the way the window's timer follows its one session: runs the
// main thread's queue (where the sessions publish), looks at every box at most once per
// `tickMs`, and ends a box as soon as its session is final (the session is destroyed then:
// its port closed, its work files removed). When `interrupted` is raised every box still
// running is aborted and ends with 130. Returns whether the user interrupted.
bool FollowBoxes(TQueueDispatcher& dispatcher, std::vector<TBoxRun>& boxes,
                 const std::atomic<bool>& interrupted, int tickMs, TBoxesDisplay& display);

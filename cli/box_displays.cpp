/*
 * Turns the state of the running boxes into what the command line prints: one box as a single
 * status display, several boxes as lines or a redrawn block, or JSON events. The download loop
 * calls Log for each drained log line, Show at most once per tick with every box, Ended once when
 * a box ends, and Finish once at the very end. Each display keeps its own memory of what it
 * already printed (the silence hint, the lines drawn on the terminal, the last state or event of
 * each box) so that nothing is repeated. Exit codes 0, 130 and any other value mean success,
 * stopped by the user and failure.
 */
#include "cli/box_displays.h"

#include <cstdio>

#include "cli/json.h"
#include "platform/console.h"

namespace {

// What happened and what to do, above the error text.
void Explain(const TSessionView& view) {
  // The reason line is optional; the advice is always printed, reason first.
  const TFailureHelp help = DescribeFailure(view.failureKind, view.line, TFace::CommandLine);
  if (!help.reason.empty()) std::fprintf(stderr, "%s\n", help.reason.c_str());
  std::fprintf(stderr, "%s\n", help.advice.c_str());
}

std::string SilenceHint(const TSessionView& view) {
  return "No answer yet on " + view.line.device +
         ": check the cable, the port, and that the box was plugged in after the download "
         "started.";
}

// Only called from Finish, after every box has ended, so exit is no longer -1 here.
const char* Result(const TBoxRun& box) {
  switch (box.exit) {
    case 0:
      return "OK";
    case 130:
      return "stopped";
    default:
      return "failed";
  }
}

}  // namespace

// --- One box ---

void TSingleBoxDisplay::Log(const TBoxRun&, std::string_view line) {
  // Without -v, lines are kept only until the first Show; later ones are dropped, since only an
  // Init failure replays them.
  if (m_Verbose) {
    m_Display.Log(line);
  } else if (!m_Started) {
    m_InitLog.emplace_back(line);
  }
}

void TSingleBoxDisplay::Show(const std::vector<TBoxRun>& boxes) {
  const TBoxRun& box = boxes.front();
  // A box that already ended leaves m_Started as it was, so Ended can still tell a failed Init
  // from a session that ran.
  if (box.Ended()) return;
  m_Started = true;
  // Once per silence: the session itself keeps waiting as long as it takes.
  const bool quiet = m_Silence.Quiet(box.view, TSilenceWatch::TClock::now());
  // The hint is logged when the line turns quiet; m_Hinted follows the quiet state, so it clears
  // when data flows again and the next silence hints once more.
  if (quiet && !m_Hinted && !m_Quiet) m_Display.Log(SilenceHint(box.view));
  m_Hinted = quiet;
  m_Display.Show(box.view);
}

void TSingleBoxDisplay::Ended(const TBoxRun&) {
  // Init failed: what it logged says why the port or the image could not be opened. A session
  // that ran has shown its last state already.
  if (!m_Started && !m_Quiet) {
    for (const std::string& line : m_InitLog) m_Display.Log(line);
  }
}

void TSingleBoxDisplay::Finish(const std::vector<TBoxRun>& boxes, bool interrupted) {
  const TBoxRun& box = boxes.front();
  m_Display.Finish();
  // Only an interrupt that actually stopped the box prints the aborted text; a box that failed or
  // succeeded while the interrupt came reports its own result.
  if (interrupted && box.exit == 130) {
    std::fprintf(stderr, "%s\n", kAbortedText);
    return;
  }
  if (box.exit == 0) {
    // In quiet mode success prints only the final status, on standard output.
    if (m_Quiet) std::printf("%s\n", box.view.status.c_str());
    return;
  }
  if (!m_Quiet) Explain(box.view);
  // The error text stays the last line on standard error, after the explanation.
  std::fprintf(stderr, "%s\n", box.view.errorText.c_str());
}

// --- Several boxes ---

void TManyBoxesDisplay::Log(const TBoxRun& box, std::string_view line) {
  if (!m_Verbose) return;
  // Standard output is flushed before the log line goes to standard error so the two streams do
  // not interleave inside the drawn block; the block is drawn again below the line, from the boxes
  // kept by the last Show (none before the first Show).
  if (m_Terminal) Erase();
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %.*s\n", box.line.c_str(), static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  if (m_Terminal && m_Boxes != nullptr) Draw(*m_Boxes);
}

void TManyBoxesDisplay::Erase() {
  if (m_Drawn == 0) return;
  RewindLines(m_Drawn);
  m_Drawn = 0;
}

void TManyBoxesDisplay::Draw(const std::vector<TBoxRun>& boxes) {
  for (const TBoxRun& box : boxes) {
    std::string state = box.view.status;
    // Error text is added only for a failed box (exit 1 or 130), not while it runs or after
    // success.
    if (box.exit > 0 && !box.view.errorText.empty()) state += ": " + box.view.errorText;
    // The precision in each format both pads and cuts, so a long line name or state cannot widen a
    // row and break the line count that Erase rewinds.
    std::printf("%-30.30s %-50.50s %3d%% %s\n", box.line.c_str(), state.c_str(), box.Percent(),
                box.Ended() ? "" : box.view.timeLeft.c_str());
  }
  std::fflush(stdout);
  // Every box takes one line, so the next Erase rewinds exactly this many.
  m_Drawn = static_cast<int>(boxes.size());
}

void TManyBoxesDisplay::Show(const std::vector<TBoxRun>& boxes) {
  m_Boxes = &boxes;
  // Reset to -1 whenever the number of boxes changes, so the first state of every box counts as
  // new.
  if (m_LastStates.size() != boxes.size()) m_LastStates.assign(boxes.size(), -1);
  if (m_Quiet) return;
  if (m_Terminal) {
    Erase();
    Draw(boxes);
    return;
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const TBoxRun& box = boxes[i];
    // A final state is said once the box has ended, with its error.
    if (box.Ended() || box.view.final || box.view.state == m_LastStates[i]) continue;
    m_LastStates[i] = box.view.state;
    std::printf("%s: %s\n", box.line.c_str(), box.view.status.c_str());
  }
  std::fflush(stdout);
}

void TManyBoxesDisplay::Ended(const TBoxRun& box) {
  if (m_Quiet || m_Terminal) return;
  std::printf("%s: %s%s%s\n", box.line.c_str(), box.view.status.c_str(),
              box.view.errorText.empty() ? "" : ": ", box.view.errorText.c_str());
  std::fflush(stdout);
}

void TManyBoxesDisplay::Finish(const std::vector<TBoxRun>& boxes, bool) {
  if (m_Terminal && !m_Quiet) {
    Erase();
    Draw(boxes);
  }
  // The table is printed in quiet mode as well.
  std::printf("\n%-30s %-8s %9s  %s\n", "DEVICE", "RESULT", "TIME", "ERROR");
  for (const TBoxRun& box : boxes) {
    std::printf("%-30s %-8s %7.1f s", box.line.c_str(), Result(box), box.Seconds());
    if (box.exit != 0 && !box.view.errorText.empty())
      std::printf("  %s", box.view.errorText.c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
}

// --- JSON ---

std::string BoxEventJson(const TBoxRun& box, const char* event) {
  const TSessionView& v = box.view;
  std::string channels = "[";
  // Always three channels, progress[0] to progress[2], in that order.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) channels += ',';
    channels += TJsonObject()
                    .Add("title", v.progress[i].Title)
                    .Add("position", v.progress[i].Pos)
                    .Add("maximum", v.progress[i].Max)
                    .Text();
  }
  channels += ']';
  TJsonObject o;
  o.Add("event", event)
      .Add("device", box.line)
      .Add("state", static_cast<int>(v.state))
      .Add("status", v.status)
      .AddRaw("channels", channels)
      .Add("error", v.errorText)
      .Add("seconds", box.Seconds());
  if (box.Ended()) {
    o.Add("exit", box.exit);
    // What kind of failure ended the download; null when it succeeded.
    if (v.failureKind == TFailureKind::None) {
      o.AddNull("failure");
    } else {
      o.Add("failure", FailureKindName(v.failureKind));
    }
  } else {
    // Exit is null while the box runs; failure is only written once it has ended.
    o.AddNull("exit");
  }
  return o.Text();
}

// Boxes are recognised by address, so an entry holds only while the vector holding the boxes does
// not move them; a new box gets a fresh TSeen with state -1.
TJsonBoxesDisplay::TSeen& TJsonBoxesDisplay::Seen(const TBoxRun& box) {
  for (auto& [b, seen] : m_Seen) {
    if (b == &box) return seen;
  }
  m_Seen.push_back({&box, TSeen{}});
  return m_Seen.back().second;
}

void TJsonBoxesDisplay::Log(const TBoxRun& box, std::string_view line) {
  if (!m_Verbose) return;
  std::fprintf(stderr, "%s: %.*s\n", box.line.c_str(), static_cast<int>(line.size()), line.data());
}

void TJsonBoxesDisplay::Show(const std::vector<TBoxRun>& boxes) {
  for (const TBoxRun& box : boxes) {
    if (box.Ended()) continue;
    TSeen& seen = Seen(box);
    std::string channels;
    // The titles, positions and maxima joined with newlines serve as a fingerprint to tell whether
    // any progress changed.
    for (const TSDLProgress_t& p : box.view.progress) {
      channels += p.Title + '\n' + std::to_string(p.Pos) + '\n' + std::to_string(p.Max) + '\n';
    }
    // Every state change at once; progress no more often than once a tick for each box (the
    // boxes are looked at together, also when one of them has just ended).
    const auto now = TBoxRun::TClock::now();
    const char* event = nullptr;
    if (box.view.state != seen.state) {
      event = "state";
    } else if (channels != seen.channels && now - seen.at >= std::chrono::milliseconds(m_TickMs)) {
      event = "progress";
    }
    if (event == nullptr) continue;
    // All three are updated on either event, so progress after a state event waits a further tick.
    seen.state = box.view.state;
    seen.channels = channels;
    seen.at = now;
    std::printf("%s\n", BoxEventJson(box, event).c_str());
  }
  std::fflush(stdout);
}

void TJsonBoxesDisplay::Ended(const TBoxRun& box) {
  std::printf("%s\n", BoxEventJson(box, "end").c_str());
  std::fflush(stdout);
}

#pragma once

#include <string>

#include "cli/downloads.h"
#include "cli/session_view.h"

// One box, as the command line has always shown a download: the status and three bars on a
// terminal (one line per state change otherwise), log lines with -v, a hint when the box
// stays silent, and at the end the error text as the last line on standard error, with what
// happened and what to do above it.
class TSingleBoxDisplay final : public TBoxesDisplay {
 public:
  TSingleBoxDisplay(bool terminal, bool quiet, bool verbose)
      : m_Display(terminal, quiet), m_Quiet(quiet), m_Verbose(verbose) {}
  void Log(const TBoxRun& box, std::string_view line) override;
  void Show(const std::vector<TBoxRun>& boxes) override;
  void Ended(const TBoxRun& box) override;
  void Finish(const std::vector<TBoxRun>& boxes, bool interrupted) override;

 private:
  TSessionDisplay m_Display;
  bool m_Quiet;
  bool m_Verbose;
  TSilenceWatch m_Silence;
  bool m_Hinted = false;
  bool m_Started = false;              // the session got as far as running
  std::vector<std::string> m_InitLog;  // said while Init ran: why a port or image failed
};

// Several boxes: on a terminal one line per box (its line, state, per cent, time left),
// redrawn in place; otherwise one line per state change, led by the box's line. At the end a
// table of every box's result, error text and time.
class TManyBoxesDisplay final : public TBoxesDisplay {
 public:
  TManyBoxesDisplay(bool terminal, bool quiet, bool verbose)
      : m_Terminal(terminal), m_Quiet(quiet), m_Verbose(verbose) {}
  void Log(const TBoxRun& box, std::string_view line) override;
  void Show(const std::vector<TBoxRun>& boxes) override;
  void Ended(const TBoxRun& box) override;
  void Finish(const std::vector<TBoxRun>& boxes, bool interrupted) override;

 private:
  void Draw(const std::vector<TBoxRun>& boxes);
  void Erase();

  bool m_Terminal;
  bool m_Quiet;
  bool m_Verbose;
  int m_Drawn = 0;  // lines drawn on the terminal
  const std::vector<TBoxRun>* m_Boxes = nullptr;
  std::vector<int> m_LastStates;
};

// Machine-readable: one JSON object per line on standard output for every state change, for
// progress (at most once per tick and box) and for each box's end. Log lines (-v) go to
// standard error.
class TJsonBoxesDisplay final : public TBoxesDisplay {
 public:
  TJsonBoxesDisplay(bool verbose, int tickMs) : m_Verbose(verbose), m_TickMs(tickMs) {}
  void Log(const TBoxRun& box, std::string_view line) override;
  void Show(const std::vector<TBoxRun>& boxes) override;
  void Ended(const TBoxRun& box) override;
  void Finish(const std::vector<TBoxRun>&, bool) override {}

 private:
  struct TSeen {
    int state = -1;
    std::string channels;
    TBoxRun::TClock::time_point at;  // of the last event written
  };
  std::vector<std::pair<const TBoxRun*, TSeen>> m_Seen;
  TSeen& Seen(const TBoxRun& box);
  bool m_Verbose;
  int m_TickMs;
};

// The JSON object of one event of a box: "state", "progress" or "end".
std::string BoxEventJson(const TBoxRun& box, const char* event);

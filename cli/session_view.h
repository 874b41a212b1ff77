#pragma once

#include <string>
#include <string_view>

#include "wizard/wizard.h"

// How the command line shows a running session. On a terminal: the status text and three
// labelled bars, redrawn in place at each tick. Otherwise: one line per state change.
class TSessionDisplay {
 public:
  TSessionDisplay(bool terminal, bool quiet) : m_Terminal(terminal), m_Quiet(quiet) {}

  void Show(const TSessionView& view);
  // A log line, printed above the bars on standard error.
  void Log(std::string_view line);
  // Leaves the bars as they stand and moves below them.
  void Finish();

 private:
  void Erase();
  void Draw(const TSessionView& view);

  bool m_Terminal;
  bool m_Quiet;
  bool m_Drawn = false;
  int m_LastState = -1;
  TSessionView m_Last;
};

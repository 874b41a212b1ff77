/*
 * Draws a session on the console. On a terminal, Show erases the previous drawing and draws the
 * new view; elsewhere it prints the status only when the state changes. The last view is kept so
 * that Log can lift the bars off, print its line on standard error and draw them again.
 */
#include "cli/session_view.h"

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace {

constexpr int kBarWidth = 40;

std::string Bar(const TSDLProgress_t& p) {
  int filled = 0;
  if (p.Max > 0) {
    const long long pos = p.Pos < 0 ? 0 : p.Pos;
    // Pos 30 of Max 120, for example, gives 30*40/120 = 10 '#' and 30 '.'. A negative Pos counts
    // as 0, a Pos past Max stops at 40, and Max 0 leaves the bar empty.
    filled = static_cast<int>(std::min<long long>(kBarWidth, pos * kBarWidth / p.Max));
  }
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
}

}  // namespace

void TSessionDisplay::Show(const TSessionView& view) {
  if (m_Quiet) return;
  if (m_Terminal) {
    Erase();
    Draw(view);
  } else if (view.state != m_LastState) {
    std::printf("%s\n", view.status.c_str());
    std::fflush(stdout);
  }
  m_LastState = view.state;
  m_Last = view;
}

void TSessionDisplay::Draw(const TSessionView& view) {
  if (view.timeLeft.empty()) {
    std::printf("%s\n", view.status.c_str());
  } else {
    std::printf("%s (%s)\n", view.status.c_str(), view.timeLeft.c_str());
  }
  for (const auto& p : view.progress) {
    std::printf("  %-20.20s %s %d/%d\n", p.Title.c_str(), Bar(p).c_str(), p.Pos, p.Max);
  }
  std::fflush(stdout);
  m_Drawn = true;
}

void TSessionDisplay::Erase() {
  if (!m_Drawn) return;
  // Up over the status line and the three bars, clearing to the end of the screen.
  RewindLines(4);
  m_Drawn = false;
}

void TSessionDisplay::Log(std::string_view line) {
  if (m_Terminal && m_Drawn && !m_Quiet) {
    Erase();
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    Draw(m_Last);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void TSessionDisplay::Finish() {
  std::fflush(stdout);
}

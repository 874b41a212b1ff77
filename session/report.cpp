/*
 * Routes engine reports to a reporter: the calling thread's own, if set, else the one registered
 * last for every thread; with neither, each report is dropped.
 */
#include "session/report.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<TReporter*> g_Current{nullptr};
thread_local TReporter* t_Thread = nullptr;
}  // namespace

void SetCurrentReporter(TReporter* reporter) {
  g_Current.store(reporter);
}

void SetThreadReporter(TReporter* reporter) {
  t_Thread = reporter;
}

TReporter* CurrentReporter() {
  return t_Thread != nullptr ? t_Thread : g_Current.load();
}

void SessionLogLine(std::string_view text) {
  if (TReporter* r = CurrentReporter()) r->ReportLine(text);
}

void SessionLogF(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the untruncated length, so the view is capped at the buffer's 255
  // characters: n = 300 logs 255 bytes, and a negative n logs nothing.
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  SessionLogLine(
      std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
}

void SessionSetProgress(int channel, int32_t pos, int32_t max) {
  if (TReporter* r = CurrentReporter()) r->ReportProgress(channel, pos, max);
}

void SessionSetDownloading() {
  if (TReporter* r = CurrentReporter()) r->ReportDownloading();
}

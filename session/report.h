#pragma once

#include <cstdint>
#include <string_view>

// What a transfer engine tells the session that runs it: a log line, the position of a
// progress channel, and that the box has been heard. The engines hold no session; they report
// through the entry points below, which reach the reporter registered last (the window and
// the command line register each session before its Init). With none registered, reports
// are dropped.
class TReporter {
 public:
  virtual ~TReporter() = default;
  virtual void ReportLine(std::string_view line) = 0;
  // Position on a channel; a maximum of -1 keeps the maximum, the title always stays.
  virtual void ReportProgress(int channel, int32_t pos, int32_t max) = 0;
  // The box has been heard: data begins to flow.
  virtual void ReportDownloading() = 0;
};

// The reporter registered last, for every thread.
void SetCurrentReporter(TReporter* reporter);
// A reporter for the calling thread alone, before the one registered last: a session's worker
// reports to its own session while other sessions run beside it. Null: none of its own.
void SetThreadReporter(TReporter* reporter);
// The calling thread's reporter, else the one registered last.
TReporter* CurrentReporter();

void SessionLogLine(std::string_view text);
// Formats like printf into a fixed buffer (no allocation) and logs the result.
// (MinGW's C library formats as C99 does; its compiler must check it that way, too.)
#ifdef __MINGW32__
void SessionLogF(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
void SessionLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
void SessionSetProgress(int channel, int32_t pos, int32_t max);
void SessionSetDownloading();

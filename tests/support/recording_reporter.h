#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/report.h"

// Stands in for the session the engines report to: registered while it lives, it keeps
// every line and every progress report, exactly as the engine made it.
class TRecordingReporter final : public TReporter {
 public:
  struct TProgress {
    int channel;
    int32_t pos;
    int32_t max;
    bool operator==(const TProgress&) const = default;
  };

  TRecordingReporter() { SetCurrentReporter(this); }
  ~TRecordingReporter() override { SetCurrentReporter(nullptr); }
  TRecordingReporter(const TRecordingReporter&) = delete;
  TRecordingReporter& operator=(const TRecordingReporter&) = delete;

  void ReportLine(std::string_view line) override { lines.emplace_back(line); }
  void ReportProgress(int channel, int32_t pos, int32_t max) override {
    progress.push_back({channel, pos, max});
  }
  void ReportDownloading() override { ++downloading; }

  std::vector<std::string> lines;
  std::vector<TProgress> progress;
  int downloading = 0;
};

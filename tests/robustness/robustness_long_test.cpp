// The long runs: hundreds of aborts and a hundred downloads in one process. Each prints one
// summary line for the robustness table.

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/robustness/robustness_checks.h"

namespace {

TEST(RobustnessLong, AbortAtRandomMomentsLeavesNothingBehind) {
  struct {
    TMethod method;
    uint32_t firstSeed;
  } cases[] = {{TMethod::Dl, 100000}, {TMethod::Bin, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(MethodName(c.method));
    const TAbortSeries series = RunAbortSeries(c.method, 200, c.firstSeed);
    std::printf("ABORTS method=%s tried=%d leaks=%d\n", MethodName(c.method), series.tried,
                series.leaks);
    std::fflush(stdout);
    ExpectCleanAborts(c.method, series);
  }
}

TEST(RobustnessLong, HundredDownloadsInARowDoNotGrow) {
  const TDownloadSeries series = RunDownloadSeries(100);
  std::printf("LONGRUN downloads=%d rss_growth_kb=%ld fd_growth=%d thread_growth=%d\n",
              series.downloads, series.rssGrowthKb, series.fdGrowth, series.threadGrowth);
  std::fflush(stdout);
  ExpectSteadyDownloads(100, series, 1024);
}

}  // namespace

// Aborts at random moments and downloads one after another, in this process: nothing a
// session held may outlive it. The long variants run the same with more repetitions.

#include <gtest/gtest.h>

#include "tests/robustness/robustness_checks.h"

namespace {

TEST(Robustness, AbortAtRandomMomentsLeavesNothingBehind) {
  struct {
    TMethod method;
    uint32_t firstSeed;
  } cases[] = {{TMethod::Dl, 1000}, {TMethod::Bin, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(MethodName(c.method));
    ExpectCleanAborts(c.method, RunAbortSeries(c.method, 20, c.firstSeed));
  }
}

TEST(Robustness, DownloadsInARowDoNotGrow) {
  const TDownloadSeries series = RunDownloadSeries(10);
  ExpectSteadyDownloads(10, series, 1024);
}

}  // namespace

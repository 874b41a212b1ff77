#pragma once

#include <gtest/gtest.h>

#include "tests/robustness/session_runs.h"

// What every series of aborts must show, whatever its length.
inline void ExpectCleanAborts(TMethod method, const TAbortSeries& series) {
  for (const auto& failure : series.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(series.leaks, 0);
  EXPECT_EQ(series.threadGrowth, 0) << "threads outlived the series";
  EXPECT_EQ(series.fdGrowth, 0) << "descriptors outlived the series";
  // The split check proves something only if some aborts found the split under way.
  if (method == TMethod::Bin && !ReplaySeed()) {
    EXPECT_GT(series.splitAbortsWithFiles, 0);
  }
}

// Memory is compared only without the sanitizers, whose allocators keep freed memory on
// purpose (LeakSanitizer reports leaks in that build instead).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryMeasurable = false;
#else
inline constexpr bool kMemoryMeasurable = true;
#endif

inline void ExpectSteadyDownloads(int count, const TDownloadSeries& series, long rssLimitKb) {
  for (const auto& failure : series.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(series.downloads, count);
  EXPECT_EQ(series.fdGrowth, 0);
  EXPECT_EQ(series.threadGrowth, 0);
  if (kMemoryMeasurable) {
    EXPECT_LE(series.rssGrowthKb, rssLimitKb);
  }
}

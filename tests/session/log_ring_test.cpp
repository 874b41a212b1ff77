/*
 * Checks the log ring: drained lines arrive in push order and only once, an overflow keeps the
 * newest lines behind one line counting the lost ones, and an overlong line is cut.
 */
#include "session/log_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> DrainAll(TLogRing& ring) {
  std::vector<std::string> out;
  ring.Drain([&](std::string_view l) { out.emplace_back(l); });
  return out;
}

TEST(LogRing, LinesArriveInOrderOnce) {
  TLogRing ring;
  ring.Push("a");
  ring.Push("b");
  EXPECT_EQ(DrainAll(ring), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(DrainAll(ring).empty());
}

TEST(LogRing, OverflowKeepsTheNewestAndSaysHowManyWereLost) {
  TLogRing ring;
  // kLines + 3 pushes lose the three oldest, so the drain gives the count line, then "3" up to
  // kLines + 2.
  for (std::size_t i = 0; i < TLogRing::kLines + 3; ++i) ring.Push(std::to_string(i));
  const auto lines = DrainAll(ring);
  ASSERT_EQ(lines.size(), TLogRing::kLines + 1);
  EXPECT_EQ(lines[0], "(3 log lines lost)");
  EXPECT_EQ(lines[1], "3");
  EXPECT_EQ(lines.back(), std::to_string(TLogRing::kLines + 2));
}

TEST(LogRing, OverlongLinesAreCut) {
  TLogRing ring;
  ring.Push(std::string(1000, 'x'));
  EXPECT_EQ(DrainAll(ring)[0].size(), TLogRing::kLineLength);
}

}  // namespace

#include "zmodem/line_flow.h"

#include <gtest/gtest.h>

namespace {

using Clock = TLineFlow::TClock;

TEST(LineFlow, TheRateSaysWhatIsStillOnItsWay) {
  TLineFlow flow;
  flow.SetBaud(19200);
  const auto byte = flow.ByteTime();
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(byte).count(), 520833);
  const Clock::time_point t0{};
  flow.Wrote(48, t0);
  EXPECT_EQ(flow.Queued(t0), 48);
  EXPECT_EQ(flow.Queued(t0 + 10 * byte), 38);
  EXPECT_EQ(flow.UntilAtMost(32, t0), 16 * byte);
  EXPECT_EQ(flow.UntilAtMost(48, t0), Clock::duration::zero());
  // More written while the line is busy waits behind what is there.
  flow.Wrote(16, t0 + 8 * byte);
  EXPECT_EQ(flow.Queued(t0 + 8 * byte), 56);
  // A line that ran empty starts again from the moment of the write.
  const auto later = t0 + std::chrono::seconds(1);
  EXPECT_EQ(flow.Queued(later), 0);
  flow.Wrote(10, later);
  EXPECT_EQ(flow.Queued(later), 10);
  EXPECT_EQ(flow.Written(), 74u);
}

TEST(LineFlow, ALineProvenFasterThanItsRateIsNotCountedByIt) {
  const Clock::time_point t0{};
  struct {
    const char* what;
    bool earlyThenOnTime;  // an answer on time between the two early ones
    bool fast;
  } cases[] = {{"two early answers in a row", false, true},
               {"an answer on time between them", true, false}};
  for (const auto& c : cases) {
    TLineFlow flow;
    flow.SetBaud(19200);
    const auto byte = flow.ByteTime();
    auto t = t0;
    // Each round: 550 bytes written at once, answered after 2 byte times: far sooner than
    // the line could have carried them.
    flow.Wrote(550, t);
    flow.Confirmed(flow.Written(), t + 2 * byte);
    EXPECT_FALSE(flow.Fast()) << c.what;
    if (c.earlyThenOnTime) {
      t += std::chrono::seconds(1);
      flow.Wrote(550, t);
      flow.Confirmed(flow.Written(), t + 600 * byte);
    }
    t += std::chrono::seconds(1);
    flow.Wrote(550, t);
    flow.Confirmed(flow.Written(), t + 2 * byte);
    EXPECT_EQ(flow.Fast(), c.fast) << c.what;
    flow.Wrote(100, t + 3 * byte);
    EXPECT_EQ(flow.Queued(t + 3 * byte), c.fast ? 0 : 550 - 3 + 100) << c.what;
  }
}

TEST(LineFlow, WithoutARateNothingIsCounted) {
  TLineFlow flow;
  const Clock::time_point t0{};
  flow.Wrote(1000, t0);
  EXPECT_EQ(flow.Queued(t0), 0);
  EXPECT_EQ(flow.UntilAtMost(0, t0), Clock::duration::zero());
  flow.Confirmed(1000, t0);
  flow.Confirmed(1000, t0);
  EXPECT_FALSE(flow.Fast());
  EXPECT_EQ(flow.Written(), 1000u);
}

}  // namespace

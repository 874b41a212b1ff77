// The engine against itself over a faulty line, the way the tool and the box exchange
// requests and answers: every single fault recovers, noisy lines still deliver, and no line
// makes a receiver take a wrong byte or an exchange wait for ever.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/zmodem/exchange.h"
#include "tests/zmodem/sim_line.h"

namespace {

constexpr int64_t kSecond = 1000;

TEST(ZModemLineFaults, EverySingleFaultRecovers) {
  // Request, answer, query, partition header, data request, 1500 bytes of data (three
  // frames), closing packet: one fault on each byte of either direction in turn.
  const auto script = DownloadShapedScript(1500);
  uint64_t carried[2];
  {
    TSimLine clean;
    const TExchangeOutcome o = RunExchange(clean, script);
    ASSERT_TRUE(o.Complete(script)) << o.Describe();
    EXPECT_EQ(o.ms, 0);
    carried[0] = clean.Carried(0);
    carried[1] = clean.Carried(1);
  }
  const struct {
    const char* what;
    bool drop;
  } kinds[] = {{"flipped bit", false}, {"lost byte", true}};
  for (const auto& kind : kinds) {
    int incomplete = 0;
    int64_t slowest = 0;
    for (int side = 0; side < 2; ++side) {
      for (uint64_t at = 0; at < carried[side]; ++at) {
        TSimLine line;
        line.AddFault(side, {at, uint8_t(kind.drop ? 0 : 1u << (at % 8)), kind.drop});
        const TExchangeOutcome o = RunExchange(line, script);
        const std::string where = std::string(kind.what) + " on byte " + std::to_string(at) +
                                  (side == 0 ? " from the tool" : " from the box");
        ASSERT_EQ(line.FaultsApplied(), 1) << where;
        EXPECT_EQ(o.WrongAccepted(script), "") << where;
        EXPECT_FALSE(o.deadlocked) << where;
        if (!o.Complete(script)) {
          ++incomplete;
          ADD_FAILURE() << where << ": " << o.Describe();
        }
        // At most one full wait (a lost subpacket end leaves both sides waiting, a damaged
        // answer to a sender's ZFIN is waited out once) and the short second look behind it.
        EXPECT_LE(o.ms, 13 * kSecond) << where << ": " << o.Describe();
        slowest = std::max(slowest, o.ms);
      }
    }
    EXPECT_EQ(incomplete, 0) << kind.what;
    std::printf("%s: %llu + %llu positions, slowest recovery %lld ms\n", kind.what,
                static_cast<unsigned long long>(carried[0]),
                static_cast<unsigned long long>(carried[1]), static_cast<long long>(slowest));
  }
}

TEST(ZModemLineFaults, NoisyLinesDeliverAndHopelessOnesEnd) {
  const auto script = DownloadShapedScript(65536);
  const struct {
    const char* what;
    double ber, drop;
    bool mustComplete;
  } lines[] = {
      {"bit errors 1e-4", 1e-4, 0, true},
      {"lost bytes 1e-4", 0, 1e-4, true},
      {"both 1e-4", 1e-4, 1e-4, true},
      // Most subpackets arrive damaged: the exchange may fail, but it ends, and what a
      // receiver reports as taken is what was sent.
      {"bit errors 3e-3", 3e-3, 0, false},
      {"lost bytes 3e-3", 0, 3e-3, false},
  };
  for (const auto& l : lines) {
    int complete = 0;
    const int runs = 8;
    for (uint64_t seed = 1; seed <= runs; ++seed) {
      TSimLine line;
      line.SetRandomFaults(l.ber, l.drop, seed);
      const TExchangeOutcome o = RunExchange(line, script);
      const std::string where = std::string(l.what) + " seed " + std::to_string(seed);
      EXPECT_GT(o.faults, 0) << where;
      EXPECT_EQ(o.WrongAccepted(script), "") << where;
      EXPECT_FALSE(o.deadlocked) << where;
      if (o.Complete(script)) ++complete;
      if (l.mustComplete) {
        EXPECT_TRUE(o.Complete(script)) << where << ": " << o.Describe();
      }
    }
    std::printf("%s: %d of %d complete\n", l.what, complete, runs);
  }
}

}  // namespace

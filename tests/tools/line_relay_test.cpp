/*
 * Checks the line relay between two pseudo-terminal pairs. Without pacing, bytes pass unchanged
 * both ways; with pacing, each byte takes ten bit times. Drops and bit flips follow their rates
 * and are counted per direction, and the same seed gives the same faults.
 */
#include "tools/line/line_relay.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Two programs' ends of a relayed line: each side opens its pty slave as a serial port.
struct TLine {
  // The pairs are created before the relay takes their master ends. The same faults serve both
  // directions, and the slaves are opened only once the relay runs.
  TLine(int baud, TLineFaults faults = {}, uint64_t seed = 1) {
    EXPECT_TRUE(a.Create());
    EXPECT_TRUE(b.Create());
    relay = std::make_unique<TLineRelay>(a.MasterFd(), b.MasterFd(), baud, faults, faults, seed);
    relay->Start();
    EXPECT_TRUE(left.Open(a.SlavePath()));
    EXPECT_TRUE(right.Open(b.SlavePath()));
  }
  TPtyPair a, b;
  std::unique_ptr<TLineRelay> relay;
  TSerialPort left, right;
};

std::vector<uint8_t> ReadAll(TSerialPort& port, std::size_t want, int ms) {
  std::vector<uint8_t> out(want);
  // A time-out or failure (a result of zero or less) gives an empty vector, so the comparisons
  // fail on size.
  int n = port.Read(out.data(), want, ms);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

TEST(LineRelay, UnpacedLineCarriesBytesBothWaysUnchanged) {
  TLine line(0);
  std::vector<uint8_t> data(3000);
  // i * 7 wraps modulo 256, and since 7 shares no factor with 256, every byte value occurs.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(line.left.Write(data.data(), data.size()));
  EXPECT_EQ(ReadAll(line.right, data.size(), 2000), data);
  const uint8_t back[] = {0x18, 0x11, 0x13};
  ASSERT_TRUE(line.right.Write(back, 3));
  EXPECT_EQ(ReadAll(line.left, 3, 2000), std::vector<uint8_t>(back, back + 3));
  EXPECT_EQ(line.relay->AToB().bytes, 3000u);
  EXPECT_EQ(line.relay->BToA().bytes, 3u);
}

TEST(LineRelay, PacedLineTakesTenBitTimesPerByte) {
  // 192 bytes at 19200 baud need 100 ms on the wire; none may arrive earlier than its time.
  TLine line(19200);
  std::vector<uint8_t> data(192, 0x55);
  const auto t0 = Clock::now();
  ASSERT_TRUE(line.left.Write(data.data(), data.size()));
  uint8_t first;
  ASSERT_EQ(line.right.Read(&first, 1, 1000), 1);
  const auto tFirst = Clock::now() - t0;
  EXPECT_EQ(ReadAll(line.right, 191, 2000).size(), 191u);
  const auto tAll = Clock::now() - t0;
  // One byte takes 10 / 19200 s, about 521 µs, so 500 µs is the earliest the first byte can
  // arrive.
  EXPECT_GE(tFirst, std::chrono::microseconds(500));
  EXPECT_GE(tAll, std::chrono::milliseconds(99));
  EXPECT_LT(tAll, std::chrono::milliseconds(400));
}

TEST(LineRelay, FaultsFollowTheirRatesAndAreCounted) {
  struct {
    const char* name;
    TLineFaults faults;
    std::size_t delivered;
    uint8_t expectByte;
  } cases[] = {
      {"every bit flipped", {1.0, 0.0}, 100, 0xFF},
      {"every byte dropped", {0.0, 1.0}, 0, 0},
      {"clean", {0.0, 0.0}, 100, 0x00},
  };
  for (const auto& c : cases) {
    TLine line(0, c.faults);
    std::vector<uint8_t> zeros(100, 0x00);
    ASSERT_TRUE(line.left.Write(zeros.data(), zeros.size()));
    // In the dropping case nothing arrives, and the 300 ms run out with an empty read.
    const auto got = ReadAll(line.right, 100, 300);
    EXPECT_EQ(got.size(), c.delivered) << c.name;
    for (uint8_t b : got) EXPECT_EQ(b, c.expectByte) << c.name;
    const TLineStats s = line.relay->AToB();
    EXPECT_EQ(s.bytes, 100u) << c.name;
    EXPECT_EQ(s.dropped, 100u - c.delivered) << c.name;
    // With the first rate at 1.0 each zero byte arrives as 0xFF, so 100 bytes give 100 × 8 = 800
    // flipped bits.
    EXPECT_EQ(s.flippedBits, c.expectByte == 0xFF ? 800u : 0u) << c.name;
  }
}

TEST(LineRelay, TheSameSeedGivesTheSameFaults) {
  auto run = [](uint64_t seed) {
    TLine line(0, {0.05, 0.05}, seed);
    std::vector<uint8_t> data(2000, 0xA5);
    EXPECT_TRUE(line.left.Write(data.data(), data.size()));
    return ReadAll(line.right, data.size(), 300);
  };
  // Two relays with seed 7 give identical output, while seed 8 gives different output from the
  // same 2000 bytes.
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

}  // namespace

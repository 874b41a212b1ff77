#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// What the serial line still has to carry of what was written to it, as far as its rate
// tells: bytes written faster than the line's rate wait in a queue somewhere (the driver, a
// USB adapter, the modem) that the system cannot always see. A line that proves faster
// than its rate (answers arrive before the rate could have carried what they answer: a
// pseudo-terminal nobody paces) is no longer counted by it.
class TLineFlow {
 public:
  using TClock = std::chrono::steady_clock;

  // Baud 0: no rate is known (an in-memory line), nothing is counted.
  void SetBaud(int baud);
  void Wrote(std::size_t bytes, TClock::time_point now);
  uint64_t Written() const { return m_Written; }
  // Bytes the rate says are still on their way (0 without a rate or on a fast line).
  int Queued(TClock::time_point now) const;
  // Whether the rate counts at all: there is one, and the line has not proved faster.
  bool Counting() const { return !m_Fast && m_ByteTime != TClock::duration::zero(); }
  // How long until the rate lets no more than `bytes` be queued.
  TClock::duration UntilAtMost(int bytes, TClock::time_point now) const;
  // One byte's time on the line (10 bits); zero without a rate.
  TClock::duration ByteTime() const { return m_ByteTime; }
  // The far end has shown that it holds the first `written` bytes.
  void Confirmed(uint64_t written, TClock::time_point now);
  bool Fast() const { return m_Fast; }

 private:
  TClock::duration m_ByteTime{};
  TClock::time_point m_LineFree{};  // when the line will have carried all written
  uint64_t m_Written = 0;
  int m_EarlyConfirmations = 0;
  bool m_Fast = false;
};

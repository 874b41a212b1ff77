#include "zmodem/line_flow.h"

#include <algorithm>

namespace {

// A confirmation that comes this many bytes ahead of the rate cannot be the line's doing;
// what is written between a read and its time stamp stays well below it.
constexpr uint64_t kAheadOfRate = 32;
// Two in a row, so that an answer crossing what it seems to answer proves nothing alone.
constexpr int kEarlyToBeFast = 2;

}  // namespace

void TLineFlow::SetBaud(int baud) {
  m_ByteTime = baud > 0 ? std::chrono::duration_cast<TClock::duration>(
                              std::chrono::nanoseconds(10'000'000'000LL / baud))
                        : TClock::duration::zero();
}

void TLineFlow::Wrote(std::size_t bytes, TClock::time_point now) {
  m_Written += bytes;
  if (m_ByteTime == TClock::duration::zero()) return;
  m_LineFree = std::max(m_LineFree, now) + m_ByteTime * static_cast<int64_t>(bytes);
}

int TLineFlow::Queued(TClock::time_point now) const {
  if (!Counting() || m_LineFree <= now) return 0;
  const auto left = m_LineFree - now;
  return static_cast<int>((left + m_ByteTime - TClock::duration(1)) / m_ByteTime);
}

TLineFlow::TClock::duration TLineFlow::UntilAtMost(int bytes, TClock::time_point now) const {
  if (Queued(now) <= bytes) return TClock::duration::zero();
  return m_LineFree - m_ByteTime * std::max(bytes, 0) - now;
}

void TLineFlow::Confirmed(uint64_t written, TClock::time_point now) {
  if (!Counting()) return;
  const uint64_t carried = m_Written - std::min<uint64_t>(m_Written, Queued(now));
  if (written > carried + kAheadOfRate) {
    if (++m_EarlyConfirmations >= kEarlyToBeFast) m_Fast = true;
  } else {
    m_EarlyConfirmations = 0;
  }
}

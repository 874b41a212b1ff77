/*
 * A fixed ring of log lines that a worker pushes to and the main thread drains, under one mutex;
 * when it is full, each push drops the oldest line and counts it.
 */
#include "session/log_ring.h"

#include <cstring>
#include <string>

void TLogRing::Push(std::string_view line) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Count == kLines) {
    m_Head = (m_Head + 1) % kLines;
    --m_Count;
    ++m_Dropped;
  }
  TSlot& slot = m_Slots[(m_Head + m_Count) % kLines];
  // Longer lines are cut to kLineLength bytes; no terminator is stored, so the length marks the
  // end.
  slot.length = std::min(line.size(), kLineLength);
  std::memcpy(slot.text, line.data(), slot.length);
  ++m_Count;
}

std::size_t TLogRing::Drain(const std::function<void(std::string_view)>& sink) {
  std::size_t dropped;
  std::size_t count;
  // Copy out under the lock, hand over outside it, so the worker never waits for the sink.
  static thread_local std::array<TSlot, kLines> copy;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    dropped = m_Dropped;
    count = m_Count;
    for (std::size_t i = 0; i < count; ++i) copy[i] = m_Slots[(m_Head + i) % kLines];
    m_Head = 0;
    m_Count = 0;
    m_Dropped = 0;
  }
  // The loss notice comes before the lines that survived.
  if (dropped > 0) sink("(" + std::to_string(dropped) + " log lines lost)");
  for (std::size_t i = 0; i < count; ++i) sink(std::string_view(copy[i].text, copy[i].length));
  return count;
}

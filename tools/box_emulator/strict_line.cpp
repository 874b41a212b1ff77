/*
 * Wraps a byte port so that every wait on the tool can be cut short. Reads and pauses run in
 * slices of at most 50 ms, and between slices they check the emulator's stop signal, whether the
 * tool has closed its end and, once WatchQuietAfterFault has been called, how long the tool has
 * been quiet. Read counts the bytes heard; while that count is still zero, the unheard limit can
 * shorten a read. An early end's reason goes to m_EndedBecause for the verdict. Linger is the last
 * step of a box that has stopped speaking: it reads and drops bytes until one of those ends
 * arrives.
 */
#include "tools/box_emulator/strict_line.h"

#include <algorithm>
#include <thread>

#include "platform/terminate_signal.h"

namespace {
// Reads are cut into slices this long, so that a tool that has gone or a stop is noticed.
constexpr int kSliceMs = 50;
}  // namespace

TStrictLine::TStrictLine(TBytePort& inner, std::function<bool()> toolGone,
                         const TTerminateSignal* stop)
    : m_Inner(inner), m_ToolGone(std::move(toolGone)), m_Stop(stop) {}

bool TStrictLine::Stopping() const {
  return m_Stop != nullptr && m_Stop->IsRaised();
}

bool TStrictLine::QuietTooLong() const {
  // m_LastActivity is set by WatchQuietAfterFault and then by each byte Read takes. With quietMs
  // 500, reads fail once 500 ms pass with nothing after the fault or after the tool's last byte.
  return m_QuietMs > 0 && Clock::now() - m_LastActivity >= std::chrono::milliseconds(m_QuietMs);
}

void TStrictLine::WatchQuietAfterFault(int quietMs) {
  m_QuietMs = quietMs;
  m_LastActivity = Clock::now();
}

bool TStrictLine::Write(const void* data, std::size_t length) {
  return m_Inner.Write(data, length);
}

int TStrictLine::Read(void* buffer, std::size_t wanted, int timeoutMs) {
  auto* p = static_cast<uint8_t*>(buffer);
  const auto begin = Clock::now();
  auto deadline =
      timeoutMs < 0 ? Clock::time_point::max() : begin + std::chrono::milliseconds(timeoutMs);
  // Applies only before the tool's first byte. With a limit of 1000 ms, a read asked to wait 10000
  // ms ends after 1000 ms, so the box can start over.
  if (m_Heard == 0 && m_UnheardLimitMs > 0) {
    deadline = std::min(deadline, begin + std::chrono::milliseconds(m_UnheardLimitMs));
  }
  // Cleared on every read, so a read that merely timed out reports no reason.
  m_EndedBecause = "";
  std::size_t got = 0;
  while (got < wanted) {
    if (Stopping()) {
      m_EndedBecause = "the emulator was stopping";
      break;
    }
    if (ToolGone()) {
      m_EndedBecause = "the tool had closed the line";
      break;
    }
    if (QuietTooLong()) {
      m_EndedBecause = "the tool had been quiet too long after the fault";
      break;
    }
    const auto now = Clock::now();
    // A plain time-out returns the count so far, which may be 0. A break above returns -1 only
    // when nothing arrived, and otherwise returns the partial count.
    if (now >= deadline) return static_cast<int>(got);
    // Rounded up, so a remainder under 1 ms still gives a 1 ms slice rather than a zero-length
    // wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int slice = static_cast<int>(std::min<long long>(left, kSliceMs));
    const int n = m_Inner.Read(p + got, wanted - got, slice);
    if (n < 0) {
      m_EndedBecause = "the line failed";
      break;
    }
    if (n > 0) {
      if (m_Noise) {
        // The bit is flipped after the inner read, in the caller's buffer, so any checksum the box
        // computes over these bytes sees them damaged.
        for (int i = 0; i < n; ++i) p[got + static_cast<std::size_t>(i)] ^= 0x01;
      }
      got += static_cast<std::size_t>(n);
      m_Heard += static_cast<uint64_t>(n);
      m_LastActivity = Clock::now();
    }
  }
  if (got == wanted) return static_cast<int>(got);
  return got > 0 ? static_cast<int>(got) : -1;
}

bool TStrictLine::Pause(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (Stopping() || ToolGone()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    const int slice = static_cast<int>(std::min<long long>(left, kSliceMs));
    if (m_Stop != nullptr) {
      // A true result from SleepFor is taken as the stop signal raised during the slice.
      if (m_Stop->SleepFor(slice)) return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
  return true;
}

TStrictLine::TLinger TStrictLine::Linger(int quietMs) {
  TLinger linger;
  // quietSince starts at the call. With quietMs 300 and a tool that is already silent, Linger
  // returns after about 300 ms; with quietMs 0 it waits only for a stop, a close or a line
  // failure.
  auto quietSince = Clock::now();
  for (;;) {
    if (Stopping()) {
      linger.how = "until the emulator was stopped";
      return linger;
    }
    if (ToolGone()) {
      linger.how = "and closed the line";
      return linger;
    }
    uint8_t dropped[256];
    const int n = m_Inner.Read(dropped, sizeof dropped, kSliceMs);
    if (n < 0) {
      linger.how = "until the line failed";
      return linger;
    }
    if (n > 0) {
      linger.bytes += static_cast<uint64_t>(n);
      m_Heard += static_cast<uint64_t>(n);
      quietSince = Clock::now();
    } else if (quietMs > 0 && Clock::now() - quietSince >= std::chrono::milliseconds(quietMs)) {
      linger.how = "and then was quiet";
      return linger;
    }
  }
}

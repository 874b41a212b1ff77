#pragma once

#include <atomic>

// Raised once when a session is asked to stop. Every blocking wait of a session (serial
// reads and writes, the wait for the main thread) watches it and returns at once.
class TTerminateSignal {
 public:
  TTerminateSignal();
  ~TTerminateSignal();
  TTerminateSignal(const TTerminateSignal&) = delete;
  TTerminateSignal& operator=(const TTerminateSignal&) = delete;

  // Any thread; raising twice is harmless.
  void Raise();
  bool IsRaised() const { return m_Raised.load(std::memory_order_acquire); }

  // A descriptor that polls readable once the signal is raised, for poll() based waits.
  int PollFd() const { return m_Fd; }

  // Sleeps for up to `ms` milliseconds; returns true at once when the signal is raised.
  bool SleepFor(int ms) const;

 private:
  std::atomic<bool> m_Raised{false};
  int m_Fd = -1;
};

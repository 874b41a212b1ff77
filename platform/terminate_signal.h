#pragma once

#include <atomic>
#include <memory>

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

  // Sleeps for up to `ms` milliseconds; returns true at once when the signal is raised.
  bool SleepFor(int ms) const;

  // What the platform's waits watch besides their device (an event descriptor, an event
  // handle); defined by the platform's code.
  struct TImpl;
  const TImpl& Impl() const { return *m_Impl; }

 private:
  std::atomic<bool> m_Raised{false};
  std::unique_ptr<TImpl> m_Impl;
};

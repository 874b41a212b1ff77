#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs work on the main thread. The window binds it to the Qt event loop, the command
// line and the tests to a TQueueDispatcher that their own loop drains.
class TDispatcher {
 public:
  virtual ~TDispatcher() = default;
  // Queues `task` to run on the main thread. Safe from any thread.
  virtual void Post(std::function<void()> task) = 0;
  virtual bool IsMainThread() const = 0;
};

// A dispatcher whose main thread is the thread that constructed it.
class TQueueDispatcher final : public TDispatcher {
 public:
  TQueueDispatcher() : m_MainThread(std::this_thread::get_id()) {}

  void Post(std::function<void()> task) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == m_MainThread; }

  // Runs the tasks queued so far; returns how many ran.
  int RunPending();
  // Runs tasks as they arrive for up to `ms` milliseconds, or until `stop()` holds.
  void RunFor(int ms, const std::function<bool()>& stop = {});

 private:
  std::thread::id m_MainThread;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::deque<std::function<void()>> m_Tasks;
};

/*
 * Queues tasks from any thread under one mutex; the thread that drains the queue runs them in the
 * order they were posted.
 */
#include "session/dispatcher.h"

#include <chrono>

void TQueueDispatcher::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Tasks.push_back(std::move(task));
  }
  m_Wake.notify_all();
}

int TQueueDispatcher::RunPending() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Swapping takes the whole batch at once, so tasks run without the lock, and a task posted
    // meanwhile waits for the next batch.
    tasks.swap(m_Tasks);
  }
  for (auto& task : tasks) task();
  return static_cast<int>(tasks.size());
}

void TQueueDispatcher::RunFor(int ms, const std::function<bool()>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    RunPending();
    if (stop && stop()) return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    // False means the deadline passed with nothing queued.
    if (!m_Wake.wait_until(lock, deadline, [this] { return !m_Tasks.empty(); })) return;
  }
}

/*
 * Tasks posted from any thread wait in a mutex-guarded queue. One kRunTasks message wakes the
 * window, and its handler calls RunPending to run the queue on the window's thread. Tasks posted
 * before a window is set wait until SetWindow.
 */
#include "app/win32/dispatcher_win32.h"

#include <utility>

void TWin32Dispatcher::SetWindow(HWND window) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Window = window;
  // Tasks queued while there was no window get their message now, because Post sent none for them.
  if (window != nullptr && !m_Tasks.empty()) PostMessageW(window, kRunTasks, 0, 0);
}

void TWin32Dispatcher::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Tasks.push_back(std::move(task));
  // One message for a queue that was empty; RunPending takes what came meanwhile too.
  if (m_Tasks.size() == 1 && m_Window != nullptr) PostMessageW(m_Window, kRunTasks, 0, 0);
}

void TWin32Dispatcher::RunPending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Tasks.empty()) return;
      task = std::move(m_Tasks.front());
      m_Tasks.pop_front();
    }
    // The task runs outside the lock, so it can call Post itself without deadlocking.
    task();
  }
}

#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "session/dispatcher.h"

// Runs a session's publish steps on the window's thread: each task is queued and the window
// is told by a message, which its message loop delivers also while a dialog or a menu is open.
class TWin32Dispatcher final : public TDispatcher {
 public:
  // The message the window receives when tasks wait; it calls RunPending.
  static constexpr UINT kRunTasks = WM_APP + 1;

  TWin32Dispatcher() : m_MainThread(GetCurrentThreadId()) {}
  void SetWindow(HWND window);

  void Post(std::function<void()> task) override;
  bool IsMainThread() const override { return GetCurrentThreadId() == m_MainThread; }
  void RunPending();

 private:
  const DWORD m_MainThread;
  std::mutex m_Mutex;
  HWND m_Window = nullptr;
  std::deque<std::function<void()>> m_Tasks;
};

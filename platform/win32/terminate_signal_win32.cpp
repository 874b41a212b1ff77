/*
 * Raise signals a manual-reset event that SleepFor waits on, so a sleeping thread wakes early; a
 * negative time waits without limit.
 */
#include "platform/win32/terminate_signal_win32.h"

#include <stdexcept>

TTerminateSignal::TTerminateSignal() : m_Impl(std::make_unique<TImpl>()) {
  m_Impl->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_Impl->event == nullptr) throw std::runtime_error("CreateEvent failed");
}

TTerminateSignal::~TTerminateSignal() {
  if (m_Impl->event != nullptr) CloseHandle(m_Impl->event);
}

void TTerminateSignal::Raise() {
  // Only the first Raise sets the event; later calls return at once.
  if (m_Raised.exchange(true, std::memory_order_acq_rel)) return;
  SetEvent(m_Impl->event);
}

bool TTerminateSignal::SleepFor(int ms) const {
  if (IsRaised()) return true;
  WaitForSingleObject(m_Impl->event, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
  return IsRaised();
}

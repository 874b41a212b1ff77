/*
 * Backs the signal with a nonblocking eventfd: the first Raise sets the flag and bumps the
 * counter, which wakes every poll watching the descriptor; SleepFor polls it alone.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/terminate_signal.h"

TTerminateSignal::TTerminateSignal() {
  m_Fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_Fd < 0) throw std::runtime_error("eventfd failed");
}

TTerminateSignal::~TTerminateSignal() {
  if (m_Fd >= 0) close(m_Fd);
}

void TTerminateSignal::Raise() {
  // Only the first raise writes, so the counter is bumped once.
  if (m_Raised.exchange(true, std::memory_order_acq_rel)) return;
  uint64_t one = 1;
  // The counter stays nonzero, so every later poll sees the descriptor readable.
  while (write(m_Fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool TTerminateSignal::SleepFor(int ms) const {
  if (IsRaised()) return true;
  pollfd p{m_Fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return IsRaised();
}

/*
 * Backs the terminate signal with a nonblocking eventfd. Raise sets the atomic flag and writes to
 * the counter, which wakes any poll that includes the descriptor. SleepFor waits on it for up to
 * the given milliseconds.
 */
#include "platform/posix/terminate_signal_posix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

TTerminateSignal::TTerminateSignal() : m_Impl(std::make_unique<TImpl>()) {
  m_Impl->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_Impl->fd < 0) throw std::runtime_error("eventfd failed");
}

TTerminateSignal::~TTerminateSignal() {
  if (m_Impl->fd >= 0) close(m_Impl->fd);
}

void TTerminateSignal::Raise() {
  // Only the first Raise writes; repeated calls return at once.
  if (m_Raised.exchange(true, std::memory_order_acq_rel)) return;
  uint64_t one = 1;
  // The counter stays nonzero, so every later poll sees the descriptor readable.
  while (write(m_Impl->fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool TTerminateSignal::SleepFor(int ms) const {
  if (IsRaised()) return true;
  pollfd p{m_Impl->fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return IsRaised();
}

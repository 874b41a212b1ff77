#include "tools/line/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

#include "platform/posix/terminate_signal_posix.h"

namespace {
using Clock = std::chrono::steady_clock;
}

TLineRelay::TLineRelay(int fdA, int fdB, int baud, TLineFaults aToB, TLineFaults bToA,
                       uint64_t seed)
    : m_Baud(baud) {
  m_AToB.from = fdA;
  m_AToB.to = fdB;
  m_AToB.faults = aToB;
  m_AToB.seed = seed * 2 + 1;
  m_BToA.from = fdB;
  m_BToA.to = fdA;
  m_BToA.faults = bToA;
  m_BToA.seed = seed * 2 + 2;
}

TLineRelay::~TLineRelay() {
  Stop();
}

void TLineRelay::Start() {
  if (m_Started) return;
  m_Started = true;
  for (int fd : {m_AToB.from, m_BToA.from}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  m_AToB.thread = std::thread([this] { Run(m_AToB); });
  m_BToA.thread = std::thread([this] { Run(m_BToA); });
}

void TLineRelay::Stop() {
  if (!m_Started) return;
  m_Stop.Raise();
  if (m_AToB.thread.joinable()) m_AToB.thread.join();
  if (m_BToA.thread.joinable()) m_BToA.thread.join();
  m_Started = false;
}

void TLineRelay::Run(TDirection& d) {
  struct TInFlight {
    Clock::time_point due;
    uint8_t byte;
  };
  std::deque<TInFlight> inFlight;
  std::mt19937_64 rng(d.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto byteTime = m_Baud > 0 ? std::chrono::nanoseconds(10'000'000'000LL / m_Baud)
                                   : std::chrono::nanoseconds(0);
  // The moment the line is free for the next byte of this direction.
  Clock::time_point lineFree = Clock::now();
  std::vector<uint8_t> out;
  const bool faulty = d.faults.bitErrorRate > 0 || d.faults.dropRate > 0;

  while (!m_Stop.IsRaised()) {
    // Sleep until the next byte is due (to the microsecond: ppoll, not poll's whole
    // milliseconds), or until new bytes come in.
    timespec wait{0, 100'000'000};
    const auto now = Clock::now();
    if (!inFlight.empty()) {
      const auto left = std::max(inFlight.front().due - now, Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    pollfd fds[2] = {{d.from, POLLIN, 0}, {m_Stop.Impl().fd, POLLIN, 0}};
    int r = ppoll(fds, 2, &wait, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    if (r > 0 && (fds[0].revents & POLLIN)) {
      uint8_t buf[4096];
      ssize_t n = read(d.from, buf, sizeof buf);
      const auto arrived = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        uint8_t b = buf[i];
        d.bytes.fetch_add(1, std::memory_order_relaxed);
        // The byte occupies the line whether or not it survives.
        lineFree = std::max(lineFree, arrived) + byteTime;
        if (faulty) {
          if (d.faults.dropRate > 0 && unit(rng) < d.faults.dropRate) {
            d.dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
          }
          if (d.faults.bitErrorRate > 0) {
            for (int bit = 0; bit < 8; ++bit) {
              if (unit(rng) < d.faults.bitErrorRate) {
                b ^= static_cast<uint8_t>(1u << bit);
                d.flippedBits.fetch_add(1, std::memory_order_relaxed);
              }
            }
          }
        }
        inFlight.push_back({lineFree, b});
      }
    } else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
      // Nobody holds the other end open just now; wait for it rather than spin.
      m_Stop.SleepFor(5);
    }
    // Deliver everything whose last bit has arrived.
    const auto t = Clock::now();
    out.clear();
    while (!inFlight.empty() && inFlight.front().due <= t) {
      out.push_back(inFlight.front().byte);
      inFlight.pop_front();
    }
    std::size_t done = 0;
    while (done < out.size() && !m_Stop.IsRaised()) {
      ssize_t w = write(d.to, out.data() + done, out.size() - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        break;  // the far end is gone: what was in flight is lost, as on a cut cable
      } else {
        pollfd p[2] = {{d.to, POLLOUT, 0}, {m_Stop.Impl().fd, POLLIN, 0}};
        poll(p, 2, 50);
      }
    }
  }
}

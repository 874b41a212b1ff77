/*
 * Simulates a two-ended line whose state is all guarded by one mutex. Each TEnd forwards to the
 * line with its side number. Write applies faults and queues bytes on the opposite side. Read
 * drains its own queue, or blocks after marking its side Waiting and calling Advance. Advance
 * moves the virtual clock only when no side can proceed and times out the earliest deadline. Run
 * drives side 1 on a new thread and side 0 on the caller's, and Finish lets each side's end
 * release the other's waits.
 */
#include "tests/zmodem/sim_line.h"

#include <algorithm>
#include <cstring>
#include <thread>

bool TSimLine::TEnd::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_Line->m_Mutex);
  return !m_Line->m_Sides[m_Side].closed;
}

bool TSimLine::TEnd::Write(const void* data, std::size_t length) {
  return m_Line->Write(m_Side, static_cast<const uint8_t*>(data), length);
}

int TSimLine::TEnd::Read(void* buffer, std::size_t wanted, int timeoutMs) {
  return m_Line->Read(m_Side, static_cast<uint8_t*>(buffer), wanted, timeoutMs);
}

int TSimLine::TEnd::InputAvailable() {
  std::lock_guard<std::mutex> lock(m_Line->m_Mutex);
  return static_cast<int>(m_Line->m_Sides[m_Side].in.size());
}

void TSimLine::TEnd::Close() {
  std::lock_guard<std::mutex> lock(m_Line->m_Mutex);
  m_Line->m_Sides[m_Side].closed = true;
}

TSimLine::TSimLine() {
  for (int side = 0; side < 2; ++side) {
    m_Ends[side].m_Line = this;
    m_Ends[side].m_Side = side;
  }
}

void TSimLine::AddFault(int fromSide, TFault fault) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Sides[fromSide].faults.push_back(fault);
}

void TSimLine::SetRandomFaults(double ber, double drop, uint64_t seed) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Ber = ber;
  m_Drop = drop;
  m_Rng.seed(seed);
}

bool TSimLine::Write(int side, const uint8_t* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  TSide& from = m_Sides[side];
  if (from.closed) return false;
  TSide& to = m_Sides[1 - side];
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < length; ++i) {
    // The index counts every byte this side writes, lost ones included, so Carried reports them
    // too and TFault.index is matched against it.
    const uint64_t index = from.written++;
    uint8_t byte = data[i];
    bool lost = false;
    // Several faults on one index combine: their flips XOR together and any drop loses the byte.
    // Each matched fault adds one to m_Applied.
    for (const TFault& f : from.faults) {
      if (f.index != index) continue;
      ++m_Applied;
      byte ^= f.flip;
      lost = lost || f.drop;
    }
    if (m_Ber > 0) {
      // One draw per bit, so with ber 0.5 about four bits of each byte flip. Each flipped bit
      // counts as one applied fault.
      for (int bit = 0; bit < 8; ++bit) {
        if (unit(m_Rng) < m_Ber) {
          byte ^= static_cast<uint8_t>(1u << bit);
          ++m_Applied;
        }
      }
    }
    if (m_Drop > 0 && unit(m_Rng) < m_Drop) {
      lost = true;
      ++m_Applied;
    }
    // A closed end hears nothing.
    if (!lost && !to.closed) {
      to.in.push_back(byte);
      from.delivered.push_back(byte);
    }
  }
  m_Changed.notify_all();
  return true;
}

int TSimLine::Read(int side, uint8_t* buffer, std::size_t wanted, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  TSide& me = m_Sides[side];
  if (me.closed) return -1;
  if (me.in.empty()) {
    me.state = Waiting;
    // With m_Now at 500 and a 10000 ms timeout the deadline is 10500. A negative timeout means
    // waiting without a deadline.
    me.deadline = timeoutMs < 0 ? -1 : m_Now + timeoutMs;
    // Cleared before Advance, because Advance may set it at once if this read holds the earliest
    // deadline.
    me.timedOut = false;
    Advance();
    m_Changed.wait(lock, [&] { return !me.in.empty() || me.timedOut; });
    me.state = Running;
    // Waking with an empty queue means either the deadline passed or a deadlock was declared.
    if (me.in.empty()) return 0;
  }
  const std::size_t n = std::min(wanted, me.in.size());
  for (std::size_t i = 0; i < n; ++i) {
    buffer[i] = me.in.front();
    me.in.pop_front();
  }
  return static_cast<int>(n);
}

void TSimLine::Advance() {
  // Time moves only when neither end can go on by itself.
  for (const TSide& s : m_Sides) {
    if (s.state == Running) return;
    if (s.state == Waiting && !s.in.empty()) return;
  }
  int next = -1;
  for (int i = 0; i < 2; ++i) {
    const TSide& s = m_Sides[i];
    if (s.state != Waiting || s.deadline < 0) continue;
    // Strict less-than gives side 0 the tie when both deadlines are equal.
    if (next < 0 || s.deadline < m_Sides[next].deadline) next = i;
  }
  if (next < 0) {
    // This branch is also reached when one end has finished and the other waits without a
    // deadline, which is recorded as a deadlock.
    if (m_Sides[0].state == Finished && m_Sides[1].state == Finished) return;
    // Both wait for ever: end the waits as a termination would, and remember it.
    m_Deadlock = true;
    for (TSide& s : m_Sides) {
      if (s.state == Waiting) s.timedOut = true;
    }
  } else {
    // Taking the max keeps the clock from moving backwards.
    m_Now = std::max(m_Now, m_Sides[next].deadline);
    m_Sides[next].timedOut = true;
  }
  m_Changed.notify_all();
}

void TSimLine::Finish(int side) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Advance treats Finished as not running. Setting closed makes later writes towards this side
  // vanish, so the other end's reads can only time out.
  m_Sides[side].state = Finished;
  m_Sides[side].closed = true;
  Advance();
}

void TSimLine::Run(const std::function<void(TBytePort&)>& side0,
                   const std::function<void(TBytePort&)>& side1) {
  // side1 and the line are captured by reference. The join below keeps them alive until this
  // thread ends.
  std::thread other([&] {
    side1(m_Ends[1]);
    Finish(1);
  });
  side0(m_Ends[0]);
  Finish(0);
  other.join();
}

int64_t TSimLine::Now() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Now;
}

uint64_t TSimLine::Carried(int fromSide) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Sides[fromSide].written;
}

std::vector<uint8_t> TSimLine::Delivered(int fromSide) const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Sides[fromSide].delivered;
}

int TSimLine::FaultsApplied() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Applied;
}

bool TSimLine::Deadlocked() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Deadlock;
}

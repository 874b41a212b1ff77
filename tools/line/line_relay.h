#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/terminate_signal.h"

// Faults one direction of the line adds to what it carries.
struct TLineFaults {
  double bitErrorRate = 0;  // each data bit is flipped with this probability
  double dropRate = 0;      // each byte is lost with this probability
};

struct TLineStats {
  uint64_t bytes = 0;  // bytes the sending side put on the line
  uint64_t flippedBits = 0;
  uint64_t dropped = 0;
};

// A serial line between two descriptors (normally pseudo-terminal masters), relayed both
// ways by two threads. Paced, each byte takes 10 bit times (start, 8 data, stop) and
// arrives when its last bit would have; unpaced, bytes pass as soon as they are read.
class TLineRelay {
 public:
  // baud 0: unpaced. The descriptors stay owned by the caller.
  TLineRelay(int fdA, int fdB, int baud, TLineFaults aToB, TLineFaults bToA, uint64_t seed);
  ~TLineRelay();
  TLineRelay(const TLineRelay&) = delete;
  TLineRelay& operator=(const TLineRelay&) = delete;

  void Start();
  void Stop();

  TLineStats AToB() const { return m_AToB.Stats(); }
  TLineStats BToA() const { return m_BToA.Stats(); }

 private:
  struct TDirection {
    int from = -1;
    int to = -1;
    TLineFaults faults;
    uint64_t seed = 0;
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> flippedBits{0};
    std::atomic<uint64_t> dropped{0};
    std::thread thread;
    TLineStats Stats() const { return {bytes.load(), flippedBits.load(), dropped.load()}; }
  };
  void Run(TDirection& d);

  int m_Baud;
  TDirection m_AToB;
  TDirection m_BToA;
  TTerminateSignal m_Stop;
  bool m_Started = false;
};

#pragma once

// A serial line between two engines on two threads, with time that only moves while both
// ends wait: a read that finds nothing blocks, and once neither end can make progress the
// clock jumps to the earliest deadline and that read times out. Ten-second waits therefore
// cost nothing, every run is repeatable, and faults can be placed on exact bytes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "platform/byte_port.h"

class TSimLine {
 public:
  // What happens to one byte on its way.
  struct TFault {
    uint64_t index;    // the byte's number in its direction, from 0
    uint8_t flip = 0;  // bits to invert; 0 with drop = lose the byte
    bool drop = false;
  };

  class TEnd final : public TBytePort {
   public:
    bool IsOpen() const override;
    bool Write(const void* data, std::size_t length) override;
    int Read(void* buffer, std::size_t wanted, int timeoutMs) override;
    void Purge() override {}
    void Close() override;
    int InputAvailable() override;

   private:
    friend class TSimLine;
    TSimLine* m_Line = nullptr;
    int m_Side = 0;
  };

  TSimLine();

  // Side 0 writes towards side 1 ("forward"), side 1 towards side 0 ("back").
  TEnd& End(int side) { return m_Ends[side]; }

  void AddFault(int fromSide, TFault fault);
  // Every bit flips with probability `ber`, every byte is lost with probability `drop`.
  void SetRandomFaults(double ber, double drop, uint64_t seed);

  // Runs both ends, each on its own thread, until both return. An end that returned
  // reads nothing more, so the other's waits run out.
  void Run(const std::function<void(TBytePort&)>& side0,
           const std::function<void(TBytePort&)>& side1);

  // Virtual milliseconds since the start.
  int64_t Now() const;
  uint64_t Carried(int fromSide) const;
  // The bytes that reached the other side, faults applied, in order.
  std::vector<uint8_t> Delivered(int fromSide) const;
  int FaultsApplied() const;
  // True when both ends waited without a deadline at the same time.
  bool Deadlocked() const;

 private:
  enum TState { Running, Waiting, Finished };
  struct TSide {
    std::deque<uint8_t> in;  // bytes on their way to this side
    TState state = Running;
    int64_t deadline = 0;  // while Waiting; -1: none
    bool timedOut = false;
    bool closed = false;
    uint64_t written = 0;  // bytes this side put on the line
    std::vector<TFault> faults;
    std::vector<uint8_t> delivered;  // what of it reached the other side
  };

  bool Write(int side, const uint8_t* data, std::size_t length);
  int Read(int side, uint8_t* buffer, std::size_t wanted, int timeoutMs);
  void Finish(int side);
  // Called with the lock held whenever an end stops running.
  void Advance();

  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  TSide m_Sides[2];
  TEnd m_Ends[2];
  int64_t m_Now = 0;
  int m_Applied = 0;
  bool m_Deadlock = false;
  double m_Ber = 0;
  double m_Drop = 0;
  std::mt19937_64 m_Rng;
};

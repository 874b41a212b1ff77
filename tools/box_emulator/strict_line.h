#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/byte_port.h"

class TTerminateSignal;

// The strict box's end of the line. Reads keep the link's meaning (a read of n bytes with
// time-out T returns when the n bytes are in or T ms after it began) and also end, with a
// device failure, when the tool has closed its end of the line, when the emulator stops, or
// when the tool has been quiet too long after a fault the box made.
class TStrictLine final : public TBytePort {
 public:
  // `toolGone` says whether the tool has closed its end (may be empty: never); `stop` is the
  // emulator's stop signal (may be null).
  TStrictLine(TBytePort& inner, std::function<bool()> toolGone, const TTerminateSignal* stop);

  bool IsOpen() const override { return m_Inner.IsOpen(); }
  bool Write(const void* data, std::size_t length) override;
  int Read(void* buffer, std::size_t wanted, int timeoutMs) override;
  // A box's turnaround is far shorter than a byte on its line, so when its link purges
  // nothing of the tool's next frame has arrived yet. Here the tool's END and its next length
  // header may come in one burst; throwing away what has arrived would cut that header, which
  // the box on a real line never sees cut. So a purge keeps everything.
  void Purge() override {}
  void Close() override { m_Inner.Close(); }

  // Bytes the tool has sent so far.
  uint64_t Heard() const { return m_Heard; }
  // While the tool has said nothing at all, reads wait at most `ms` (0: no limit): a box that
  // nobody answers starts over instead of waiting out its protocol's time-outs.
  void LimitWaitWhileUnheard(int ms) { m_UnheardLimitMs = ms; }
  // From now on, reads fail once the tool has been quiet for `quietMs` (0: never).
  void WatchQuietAfterFault(int quietMs);

  bool Stopping() const;
  bool ToolGone() const { return m_ToolGone && m_ToolGone(); }
  bool QuietTooLong() const;
  // Whether waiting on makes no sense: the emulator stops, the tool has gone, or it has been
  // quiet too long after a fault.
  bool Finished() const { return Stopping() || ToolGone() || QuietTooLong(); }
  // Why the last failed read ended early, for the verdict; empty when it did not.
  const char* EndedBecause() const { return m_EndedBecause; }

  // From now on every byte from the tool arrives damaged (one bit flipped): a line that has
  // turned to noise.
  void TurnToNoise() { m_Noise = true; }

  // Sleeps `ms`; false when the emulator stops or the tool closes its end first.
  bool Pause(int ms);

  // How a box that has stopped speaking ends: it drops what the tool still sends until the
  // tool closes its end, the emulator stops, or the tool has been quiet for `quietMs`.
  struct TLinger {
    uint64_t bytes = 0;  // what the tool sent meanwhile
    const char* how = "";
  };
  TLinger Linger(int quietMs);

 private:
  using Clock = std::chrono::steady_clock;

  TBytePort& m_Inner;
  std::function<bool()> m_ToolGone;
  const TTerminateSignal* m_Stop;
  uint64_t m_Heard = 0;
  int m_UnheardLimitMs = 0;
  int m_QuietMs = 0;
  Clock::time_point m_LastActivity;  // the fault, or the tool's last byte after it
  const char* m_EndedBecause = "";
  bool m_Noise = false;
};

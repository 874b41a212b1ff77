#pragma once

#include <cstdint>

#include "zmodem/frame_policy.h"
#include "zmodem/framing.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

// The ZModem engine of one download session: the framing and byte I/O over the session's
// port, and the sender and the receiver over it. What the transfers of a session share lives
// in the framing (UseVarHeaders, EscapeControls, AttentionString, the stop flag); what one
// direction needs lives with that direction (BlockLength with the sender). Not thread-safe:
// one transfer at a time.
class TZModem : public TZModemFraming {
 public:
  explicit TZModem(TBytePort& port) : TZModemFraming(port), m_Sender(*this), m_Receiver(*this) {}

  // One buffer as one ZModem file: 0 delivered (or skipped/refused by the receiver),
  // 1 failure. Reports progress on session channel 2.
  int ZSendBuffer(const uint8_t* data, uint32_t length, int hint) {
    m_Hint = hint;
    m_LastWasSend = true;
    return m_Sender.ZSendBuffer(data, length, hint);
  }
  // One file into the buffer: the byte count (> 0), 0 (no file / empty), -1 (failure or
  // refused), 2 (a header wait timed out on the way). A file announced larger than the
  // capacity is refused; one that turns out larger is refused when it reaches the
  // capacity: nothing is ever stored past it.
  int ZReceiveBuffer(uint8_t* buffer, uint32_t capacity, int hint) {
    m_Hint = hint;
    const bool afterOwnSend = m_LastWasSend;
    m_LastWasSend = false;
    return m_Receiver.ZReceiveBuffer(buffer, capacity, afterOwnSend);
  }

  int BlockLength() const { return m_Sender.BlockLength(); }
  int FrameWindow() const { return m_Sender.FrameWindow(); }
  int LastHint() const { return m_Hint; }
  // Bytes the last ZReceiveBuffer stored, whatever its result said (2 hides the count).
  uint32_t LastReceiveCount() const { return m_Receiver.LastReceiveCount(); }

 private:
  TZModemSender m_Sender;
  TZModemReceiver m_Receiver;
  int m_Hint = 0;
  bool m_LastWasSend = false;
};

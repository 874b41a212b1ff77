#pragma once

#include <cstddef>
#include <cstdint>

#include "zmodem/framing.h"

// The receiver: the box sends its request packets as ZModem files, each taken into a
// caller's buffer. If no ZModem sender answers, an XMODEM-CRC batch is accepted instead.
class TZModemReceiver : private TZModemCodes {
 public:
  explicit TZModemReceiver(TZModemFraming& framing) : m_F(framing) {}
  TZModemReceiver(const TZModemReceiver&) = delete;
  TZModemReceiver& operator=(const TZModemReceiver&) = delete;

  // One file into the buffer: the byte count (> 0), 0 (no file / empty), -1 (failure or
  // refused), 2 (a header wait timed out on the way). A file announced larger than the
  // capacity is refused; one that turns out larger is refused when it reaches the
  // capacity: nothing is ever stored past it. `afterOwnSend`: the engine's last transfer was
  // a file of ours, whose receiver may still be repeating its ZFIN.
  int ZReceiveBuffer(uint8_t* buffer, uint32_t capacity, bool afterOwnSend);
  // Bytes the last ZReceiveBuffer stored, whatever its result said (2 hides the count).
  uint32_t LastReceiveCount() const { return static_cast<uint32_t>(m_OutPointer - m_OutBase); }

 private:
  using Z = TZModemFraming;

  bool ZReceiveSession(uint32_t capacity);
  int ZTryInit();
  int ZReceiveFiles(uint32_t capacity);
  int ZReceiveFile(uint32_t capacity);
  int ZCheckFileInfo(const uint8_t* info, std::size_t infoLength, uint32_t capacity);
  bool ZStoreData(const uint8_t* data, uint32_t count, uint32_t capacity);
  // How the sender answered our ZFIN.
  enum TFinishAnswer { FinishConfirmed, FinishHeaderFollows, FinishUnanswered };
  TFinishAnswer ZFinishAck();
  // What follows our ZFIN: the sender's "OO" (even damaged), the start of a header, or
  // nothing within `tenths`.
  TFinishAnswer ZHearOver(int tenths);
  bool SpendRetry();
  // After we ask the sender for something, what it is still streaming reads as garbage.
  void ExpectGarbage();
  bool InGarbageBudget() const { return m_F.BytesRead() < m_GarbageUntil; }
  // The sender's next header into the receive header: ZReceivePromptHeader, with a short wait
  // for the first byte inside the budget.
  int ZWaitHeader();

  // Block fallback.
  bool XReceiveName();
  bool XReceiveBlocks(uint32_t capacity);
  int XReceiveBlock(uint8_t* buffer, int tenths);

  TZModemFraming& m_F;
  uint8_t* m_OutBase = nullptr;
  uint8_t* m_OutPointer = nullptr;
  int m_ReceiveResult = 0;
  uint8_t m_BlockBuffer[Z::kMaxSubpacket] = {};
  int m_InitHeaderType = Z::ZRINIT;
  int m_InfoLength = 0;     // bytes of the file-information subpacket
  int64_t m_Announced = 0;  // the size the sender announced
  uint32_t m_ReceivedBytes = 0;
  int m_Retries = 20;
  bool m_FileComplete = false;    // this call has taken a whole file (its ZEOF came)
  bool m_SenderCrc32 = false;     // this call's sender offered a file with a CRC-32 header
  uint64_t m_GarbageUntil = 0;    // BytesRead() up to which garbage is the sender's stream
  int m_LeftoverFinishes = 0;     // ZFINs before any offer still taken as the last session's
  bool m_FinishAnswered = false;  // this call has answered a ZFIN of the sender
  // Block fallback state.
  bool m_XFirstBlock = false;
  int m_XBlockLength = 128;
  uint32_t m_XRemaining = 0;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zmodem/frame_policy.h"
#include "zmodem/framing.h"

// The sender: one memory buffer goes to the box as one ZModem file. The box has already
// asked for it, so the exchange starts with ZFILE at once. BlockLength carries over from one
// transfer to the next.
class TZModemSender : private TZModemCodes {
 public:
  explicit TZModemSender(TZModemFraming& framing) : m_F(framing) {}
  TZModemSender(const TZModemSender&) = delete;
  TZModemSender& operator=(const TZModemSender&) = delete;

  // 0 delivered (or skipped or refused by the receiver), 1 failure. Reports progress on
  // session channel 2.
  int ZSendBuffer(const uint8_t* data, uint32_t length, int hint);

  int BlockLength() const { return m_BlockLength; }
  int FrameWindow() const { return m_FrameWindow; }

 private:
  using Z = TZModemFraming;
  // ZSettle's word that the receiver's request could not be read: ask it again.
  static constexpr int kAskAgain = -20;

  int ZSendFileInfo();
  int ZSendFile(const uint8_t* info, int infoLength);
  uint32_t ZFillBlock();
  int ZSendFileData();
  // The frame just collected, out to the line while the receiver is listened to: 0 once it
  // is out, or what became of the frame when the receiver spoke (ZRPOS or ZACK: a new frame
  // at the transmit position; ZRINIT, ZSKIP; ERROR).
  int ZStreamOut();
  // The first `whole` subpackets of the frame went out whole.
  void CountAsSent(std::size_t whole);
  int ZGetInSync();
  // The receiver has asked for data again (`first` is what it said, maybe damaged): what we
  // had queued reaches it, and what it says until the line has been quiet counts as one
  // request. ZRPOS once obeyed; ZRINIT or ZSKIP; ERROR; kAskAgain after our ZNAK when
  // nothing said was readable.
  int ZSettle(int first);
  // Goes back (or on) to position `p` as a ZRPOS asks: ZRPOS, or ERROR.
  int ZObey(uint32_t p);
  // Whether `p` begins or ends a subpacket of this file that went out whole.
  bool Sent(uint32_t p) const;
  void AddBoundary(uint32_t p);
  // The receiver's answer: a header, with one short second look after a silence (only the
  // short look when `shortWait`).
  int ZWaitAnswer(bool shortWait);
  // Restarts the data at `position`, the first subpacket asking for a ZACK.
  void ZRewind(uint32_t position);
  void ZSendFinish();

  TZModemFraming& m_F;
  const uint8_t* m_Source = nullptr;
  uint32_t m_SourceLength = 0;
  uint32_t m_ReadCursor = 0;
  bool m_EndOfData = false;
  uint8_t m_TxBuffer[Z::kMaxSubpacket] = {};
  int m_BlockLength = kZBlockLength;
  int m_FrameWindow = kZFrameWindow;
  uint32_t m_TxPosition = 0;
  uint32_t m_SentCount = 0;
  uint32_t m_AckPosition = 0;
  uint32_t m_LastSyncPosition = 0;
  // Where this file's subpackets that went out whole begin and end: the only positions a
  // receiver that stored them as sent can name.
  std::vector<uint32_t> m_Boundaries;  // sorted
  std::vector<uint32_t> m_Frame;       // where the subpackets of the frame being streamed begin
  int m_RepeatCount = 0;
  int m_FileAttempts = 0;
  uint64_t m_ConfirmAt = 0;        // the line's byte count behind the last ZCRCW subpacket
  uint32_t m_CleanBytes = 0;       // acknowledged since the receiver last asked for data again
  int32_t m_ReportedPercent = -1;  // what this transfer last showed on channel 2
};

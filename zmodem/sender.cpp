// The sender: one memory buffer goes to the box as one ZModem file. The box has already
// asked for it, so the exchange starts with ZFILE at once.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "session/report.h"
#include "zmodem/frame_policy.h"
#include "zmodem/zmodem.h"

namespace {

constexpr int kMaxFileAttempts = 100;  // ZFILE goes out at most 99 times
constexpr int kSkipAheadTimeout = 50;  // tenths of a second
constexpr int kMaxRepeats = 12;        // ZRPOS repeating one position, tolerated in a row
constexpr int kShrinkAfterRepeats = 4;
constexpr int kMinBlockLength = 32;
// The receiver's own waits run from what it last received, a little later than ours from
// what we last sent: what it sends when its wait runs out (an invitation, a ZRPOS for a lost
// frame) reaches us just after our time-out. Silence gets one more look this long (tenths of a
// second) for that answer; then the receiver is gone. The same short wait follows a ZFIN that
// answers our ZFILE.
constexpr int kLateAnswerTenths = 30;

}  // namespace

int TZModem::ZSendBuffer(const uint8_t* data, uint32_t length, int hint) {
  m_Source = data;
  m_SourceLength = length;
  m_Hint = hint;
  m_ReadCursor = 0;
  m_EndOfData = false;
  const int end = ZSendFileInfo();
  int result = 1;
  if (end == 0 || end == ZSKIP || end == ZFERR) {
    ZSendFinish();
    result = 0;
  }
  ZFlush();
  return result;
}

int TZModem::ZSendFileInfo() {
  std::memset(m_TxBuffer, 0, sizeof m_TxBuffer);
  // The box reads the size where a file name would stand; there is no name.
  std::snprintf(reinterpret_cast<char*>(m_TxBuffer), sizeof m_TxBuffer, "%lu",
                static_cast<unsigned long>(m_SourceLength));
  uint8_t info[kInfoLength];
  std::memcpy(info, m_TxBuffer, sizeof info);
  return ZSendFile(info, kInfoLength);
}

int TZModem::ZWaitAnswer(bool shortWait) {
  const int full = m_ReceiveTimeout;
  int c = TIMEOUT;
  if (!shortWait) c = ZReceiveHeader(m_RxHeader);
  if (c == TIMEOUT && !m_PortFailed) {
    m_ReceiveTimeout = std::min(full, kLateAnswerTenths);
    c = ZReceiveHeader(m_RxHeader);
    m_ReceiveTimeout = full;
  }
  return c;
}

int TZModem::ZSendFile(const uint8_t* info, int infoLength) {
  m_FileAttempts = 0;
  bool haveCrc = false;
  bool finishSeen = false;
  uint32_t crcPosition = 0;
  uint32_t crcValue = 0;
  for (;;) {
    if (++m_FileAttempts >= kMaxFileAttempts) return ERROR;
    ZStorePosition(0);
    ZSendBinaryHeader(4, ZFILE, m_TxHeader);
    ZSendData(info, infoLength, ZCRCW);
    bool resend = false;
    while (!resend) {
      if (m_StopRequest != 0) return ERROR;
      const int c = ZWaitAnswer(finishSeen);
      if (m_PortFailed) return ERROR;
      switch (c) {
        case ZRINIT: {
          // The receiver had not taken our ZFILE when it sent this: skip what follows
          // until the next header starts, or offer the file again once the line is quiet.
          for (;;) {
            const int b = ZReadByte(kSkipAheadTimeout);
            if (b == ZPAD) break;
            if (b <= 0) {
              resend = true;
              break;
            }
          }
          break;
        }
        case ZRPOS: {
          const uint32_t p = m_RxPosition;
          m_ReadCursor = p;
          if (p > m_SourceLength) return ERROR;
          m_TxPosition = m_SentCount = m_AckPosition = m_HighWater = p;
          m_LastSyncPosition = p - 1;
          return ZSendFileData();
        }
        case ZCRC: {
          const uint32_t p = m_RxPosition;
          if (!haveCrc || p != crcPosition) {
            // The box checks the CRC over p - 1 bytes; it relies on exactly that count.
            uint32_t count = m_SourceLength;
            m_ReadCursor = m_SourceLength;
            if (p != 0 && p <= m_SourceLength) {
              count = p - 1;
              m_ReadCursor = p;
            }
            crcValue = ZCrc32(m_Source, count);
            crcPosition = p;
            haveCrc = true;
          }
          ZStorePosition(crcValue);
          ZSendBinaryHeader(4, ZCRC, m_TxHeader);
          break;
        }
        case ZSKIP:
        case ZFERR:
          return c;
        case ZCAN:
        case ZABORT:
          return ERROR;
        case ZFIN:
          // Left over from the end of the exchange before, when the receiver's last ZFIN
          // crossed our "OO": the answer to our ZFILE follows at once. A receiver that has
          // really finished sends nothing more, and the short wait for it ends the transfer.
          if (finishSeen) return ERROR;
          finishSeen = true;
          break;
        case TIMEOUT:
          return ERROR;
        default:
          resend = true;
          break;
      }
    }
  }
}

uint32_t TZModem::ZFillBlock() {
  const uint32_t blockLength = static_cast<uint32_t>(m_BlockLength);
  uint32_t n = 0;
  if (m_ReadCursor < m_SourceLength) n = std::min(blockLength, m_SourceLength - m_ReadCursor);
  if (n > 0) std::memcpy(m_TxBuffer, m_Source + m_ReadCursor, n);
  m_ReadCursor += n;
  if (n < blockLength) m_EndOfData = true;
  return n;
}

void TZModem::ZRewind(uint32_t position) {
  m_ReadCursor = position;
  m_EndOfData = false;
  m_TxPosition = m_SentCount = m_AckPosition = position;
  m_LastSyncPosition = position;
}

int TZModem::ZSendFileData() {
  m_RepeatCount = 0;
  for (;;) {
    // A new frame at the transmit position.
    int budget = m_FrameWindow;
    ZStorePosition(m_TxPosition);
    ZSendBinaryHeader(4, ZDATA, m_TxHeader);
    bool newFrame = false;
    while (!newFrame) {
      const uint32_t n = ZFillBlock();
      const uint8_t end = ZSubpacketEnd(m_EndOfData, m_AckPosition != 0,
                                        m_SentCount == m_LastSyncPosition, budget, n);
      if (m_StopRequest != 0) return ERROR;
      const int32_t percent = m_SourceLength == 0
                                  ? 0
                                  : static_cast<int32_t>(static_cast<uint64_t>(m_SentCount) * 100 /
                                                         m_SourceLength % 100);
      SessionSetProgress(2, percent, -1);
      ZSendData(m_TxBuffer, static_cast<int>(n), end);
      m_TxPosition += n;
      m_SentCount = m_TxPosition;
      m_HighWater = std::max(m_HighWater, m_TxPosition);

      bool endOfFile = false;
      if (end == ZCRCW) {
        const int c = ZGetInSync();
        if (c == ZACK && m_EndOfData && m_SourceLength == 0) {
          // An empty file is complete once its one empty subpacket is acknowledged;
          // another frame would only repeat it.
          endOfFile = true;
        } else if (c == ZACK || c == ZRPOS) {
          newFrame = true;
        } else if (c == ZRINIT || c == ZSKIP) {
          return ZSKIP;
        } else {
          return ERROR;
        }
      } else {
        endOfFile = m_EndOfData;
      }
      if (!endOfFile) continue;

      ZStorePosition(m_TxPosition);
      ZSendBinaryHeader(4, ZEOF, m_TxHeader);
      for (;;) {
        const int c = ZGetInSync();
        if (c == ZACK) continue;
        if (c == ZRPOS) break;
        if (c == ZRINIT) return 0;
        if (c == ZSKIP) return ZSKIP;
        return ERROR;
      }
      newFrame = true;
    }
  }
}

int TZModem::ZGetInSync() {
  for (;;) {
    const int c = ZWaitAnswer(false);
    // A port that has failed stays silent for ever; waiting on would never end.
    if (m_PortFailed) return ERROR;
    switch (c) {
      case ZCAN:
      case ZABORT:
      case ZFIN:
      case TIMEOUT:
        return ERROR;
      case ZRPOS: {
        const uint32_t p = m_RxPosition;
        // A receiver that counts bytes we never sent has stored something else: two
        // subpackets run together when the mark between them is lost, and their CRCs
        // still check. Going on would deliver a corrupted file as a whole one.
        if (p > m_HighWater) return ERROR;
        if (p > m_SentCount) {
          // Data we sent before going back on an earlier request: the receiver has it.
          ZRewind(p);
          return ZRPOS;
        }
        m_ReadCursor = p;
        m_EndOfData = false;
        m_TxPosition = m_SentCount = m_AckPosition = p;
        if (p == m_LastSyncPosition) {
          if (++m_RepeatCount > kMaxRepeats) return ERROR;
          if (m_RepeatCount > kShrinkAfterRepeats && m_BlockLength > kMinBlockLength) {
            m_BlockLength /= 2;
          }
        } else {
          // The receiver got past the last trouble spot: only a spot the line keeps
          // damaging ends the transfer, not the sum of every fault in a long file.
          m_RepeatCount = 0;
        }
        m_LastSyncPosition = p;
        return ZRPOS;
      }
      case ZACK:
        if (m_RxPosition > m_HighWater) return ERROR;  // as for ZRPOS above
        if (m_RxPosition > m_TxPosition) {
          // The receiver already has more than this frame carries: we went back on a
          // request it had answered before. Go on from where it is.
          ZRewind(m_RxPosition);
          return ZRPOS;
        }
        m_AckPosition = m_RxPosition;
        if (m_RxPosition == m_TxPosition) return ZACK;
        break;
      case ZRINIT:
      case ZSKIP:
        return c;
      default:
        ZSendBinaryHeader(4, ZNAK, m_TxHeader);
        break;
    }
  }
}

void TZModem::ZSendFinish() {
  for (;;) {
    ZStorePosition(0);
    ZSendHexHeader(4, ZFIN, m_TxHeader);
    const int c = ZReceiveHeader(m_RxHeader);
    if (c == ZFIN) {
      ZWriteByte('O');
      ZWriteByte('O');
      return;
    }
    if (c == ZCAN || c == TIMEOUT || m_PortFailed) return;
  }
}

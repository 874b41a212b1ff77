// The receiver: the box sends its request packets as ZModem files, each taken into a
// caller's buffer. If no ZModem sender answers, an XMODEM-CRC batch is accepted instead.

#include "zmodem/receiver.h"

#include <algorithm>
#include <cstring>

#include "session/report.h"

namespace {

constexpr int kMaxInvitations = 15;
constexpr int kRetryAllowance = 20;
constexpr uint32_t kFreeSpace = 1000000;  // what ZFREECNT is told
constexpr int kFinishTimeout = 100;       // tenths: the sender's 'O' after our ZFIN
// The same from a sender that checks with CRC-32: a ZModem program on a computer, not the
// box. It leaves as soon as it has our ZFIN and flushes its terminal on the way out, which
// can throw its "OO" away before the line took it; the file is complete either way.
constexpr int kBriefFinishTimeout = 10;
// A sender's second ZFIN that crossed our answer to its first is followed by its "OO" within
// the time the line needs for our answer and its reply (tenths of a second).
constexpr int kCrossedFinishTenths = 5;
// After a ZRPOS or an invitation, the sender may still be streaming what it had started:
// up to two subpackets of the largest size, every byte escaped, with their framing. Until
// that much has passed, garbage is that stream and asks for nothing new.
constexpr uint64_t kGarbageBudget = 2 * (2 * 1024 + 16);
constexpr int kQuietTenths = 10;  // a pause that no frame in progress makes

// ZRINIT flags: full duplex, overlapped I/O, 32-bit CRC, and 0x08; variable headers.
constexpr uint8_t kInitFlags = 0x20 | 0x02 | 0x01 | 0x08;
constexpr uint8_t kEscapeControlFlag = 0x40;
constexpr uint8_t kVarHeaderFlag = 0x01;

// Block fallback.
constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t XCAN = 0x18;
constexpr uint8_t XCRC = 'C';
constexpr int kBlockAttempts = 5;

// The box's file information is 128 bytes. A ZModem program on a computer, which checks
// with CRC-32, writes the file name before the size, and a long name takes it further.
int InfoLimit(bool crc32) {
  return crc32 ? TZModemFraming::kMaxSubpacket : TZModemFraming::kInfoLength;
}

// The decimal number at the start of `text` ("%d": leading white space and a sign
// allowed), saturated to the int range. False when there is none.
bool ParseSize(const uint8_t* text, std::size_t length, int64_t* size) {
  std::size_t i = 0;
  while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= length || text[i] < '0' || text[i] > '9') return false;
  int64_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 31);
  }
  *size = negative ? -value : std::min<int64_t>(value, INT32_MAX);
  return true;
}

}  // namespace

int TZModemReceiver::ZReceiveBuffer(uint8_t* buffer, uint32_t capacity, bool afterOwnSend) {
  // The box's end of our session repeats its ZFIN up to three times while it waits for "OO".
  m_LeftoverFinishes = afterOwnSend ? 3 : 0;
  m_FinishAnswered = false;
  m_OutBase = m_OutPointer = buffer;
  m_ReceiveResult = 0;
  m_FileComplete = false;
  m_SenderCrc32 = false;
  m_GarbageUntil = 0;
  if (!ZReceiveSession(capacity)) m_ReceiveResult = -1;
  m_F.ZFlush();
  if (m_ReceiveResult != 0) return m_ReceiveResult;
  return static_cast<int>(m_OutPointer - m_OutBase);
}

bool TZModemReceiver::ZReceiveSession(uint32_t capacity) {
  const int c = ZTryInit();
  if (c == ZFILE) return ZReceiveFiles(capacity) == 0;
  if (c == ZCOMPL) return true;
  if (c != 0) return false;
  // Nobody spoke ZModem: take an XMODEM-CRC batch.
  for (;;) {
    if (!XReceiveName()) return false;
    if (m_BlockBuffer[0] == 0) return true;  // the empty name ends the batch
    const bool accepted =
        ZCheckFileInfo(m_BlockBuffer, static_cast<std::size_t>(m_XBlockLength), capacity) == 0;
    m_XRemaining = accepted && m_Announced > 0 ? static_cast<uint32_t>(m_Announced) : 0;
    if (!XReceiveBlocks(capacity)) return false;
  }
}

int TZModemReceiver::ZTryInit() {
  bool invite = true;
  for (int attempt = 0; attempt < kMaxInvitations; ++attempt) {
    if (m_F.StopRequest() != 0) return ERROR;
    if (invite) {
      std::memset(m_F.TransmitHeader(), 0, kHeaderSize);
      m_F.TransmitHeader()[2] = kVarHeaderFlag;
      m_F.TransmitHeader()[3] =
          static_cast<uint8_t>(kInitFlags | (m_F.EscapeControls() ? kEscapeControlFlag : 0));
      m_F.ZSendHexHeader(4, m_InitHeaderType, m_F.TransmitHeader());
      if (m_InitHeaderType == ZSKIP) m_InitHeaderType = ZRINIT;
      // This invitation answers a ZEOF: a frame sent again before the sender heard it
      // may still be on its way.
      if (m_FileComplete) ExpectGarbage();
    }
    invite = true;
    bool nextAttempt = false;
    while (!nextAttempt) {
      const int c = ZWaitHeader();
      if (m_F.PortFailed()) return ERROR;
      switch (c) {
        case ZRQINIT:
          if (m_F.ReceiveHeader()[0] & 0x80) m_F.SetUseVarHeaders(true);
          nextAttempt = true;
          break;
        case ZFILE: {
          if (m_F.ReceiveHeader()[0] & 0x01) m_F.SetUseVarHeaders(true);
          m_InitHeaderType = ZRINIT;
          // ZFINs before it ended an earlier exchange.
          m_LeftoverFinishes = 0;
          m_FinishAnswered = false;
          if (m_F.ReceivedCrc32()) m_SenderCrc32 = true;
          const int end = m_F.ZReceiveData(m_BlockBuffer, InfoLimit(m_F.ReceivedCrc32()));
          if (end == ZEndCRCW) {
            m_InfoLength = m_F.ReceivedDataCount();
            return ZFILE;
          }
          m_F.ZSendHexHeader(4, ZNAK, m_F.TransmitHeader());
          // What is left of a subpacket refused before its end still comes.
          ExpectGarbage();
          break;
        }
        case ZSINIT: {
          m_F.SetEscapeControls((m_F.ReceiveHeader()[3] & kEscapeControlFlag) != 0);
          uint8_t attention[kAttentionLength];
          const int end = m_F.ZReceiveData(attention, kAttentionLength);
          if (end == ZEndCRCW) {
            // Only a complete subpacket replaces the string the next interruption sends.
            m_F.SetAttentionString(attention, static_cast<std::size_t>(m_F.ReceivedDataCount()));
            m_F.ZStorePosition(1);
            m_F.ZSendHexHeader(4, ZACK, m_F.TransmitHeader());
          } else {
            m_F.ZSendHexHeader(4, ZNAK, m_F.TransmitHeader());
            ExpectGarbage();
          }
          break;
        }
        case ZFREECNT:
          m_F.ZStorePosition(kFreeSpace);
          m_F.ZSendHexHeader(4, ZACK, m_F.TransmitHeader());
          break;
        case ZFIN:
          if (m_LeftoverFinishes > 0) {
            // No file offered yet, and our own file has just gone out: its receiver's end
            // of that session, repeating its ZFIN while it waits for "OO". Answered, it
            // would take our ZFIN as the end of the transfer it is about to start.
            --m_LeftoverFinishes;
            break;
          }
          if (m_FinishAnswered) {
            // We have answered a ZFIN of this sender already. This one may have crossed our
            // answer (an invitation of ours crossed its first ZFIN): then its "OO" to our
            // answer is on the way, and a second answer would reach it when it has moved on,
            // and end what it does next. Only a sender that stays quiet never had our answer.
            const TFinishAnswer answer = ZHearOver(kCrossedFinishTenths);
            if (answer == FinishConfirmed) return ZCOMPL;
            if (answer == FinishHeaderFollows) {
              invite = false;
              nextAttempt = true;
              break;
            }
          }
          if (ZFinishAck() == FinishHeaderFollows) {
            // A sender that starts a file instead of saying "OO": the ZFIN was left over
            // from the end of the exchange before. A sender that repeats its ZFIN missed
            // ours and gets another. Either way the header decides; no new invitation.
            invite = false;
            nextAttempt = true;
            break;
          }
          return ZCOMPL;
        case ZCOMPL:
          break;
        case ZCAN:
          return ERROR;
        case ZRINIT:
          // Once our file is complete, an invitation means the sender has finished and
          // now waits for a file itself: its ZFIN, or our answer to it, was lost.
          if (m_FileComplete) return ZCOMPL;
          nextAttempt = true;
          break;
        case ZDATA:
        case ZEOF:
          // A frame sent again before the sender heard that the file is complete: the
          // invitation on its way answers its ZEOF too. A sender that lost it says so (ZNAK);
          // another one now would only draw a second ZFIN from it.
          if (!m_FileComplete) nextAttempt = true;
          break;
        case ERROR:
        case NORESPONSE:
          if (c == NORESPONSE && InGarbageBudget()) break;
          if (!m_FileComplete) {
            // Most likely our ZFILE, damaged. The sender took our invitation as one
            // that crossed its offer and waits for the next header: a ZNAK brings the
            // offer again at once, where another invitation would leave it waiting.
            m_F.ZSendHexHeader(4, ZNAK, m_F.TransmitHeader());
            ExpectGarbage();
            invite = false;
          }
          nextAttempt = true;
          break;
        default:
          nextAttempt = true;
          break;
      }
    }
  }
  return 0;
}

int TZModemReceiver::ZReceiveFiles(uint32_t capacity) {
  for (;;) {
    const int c = ZReceiveFile(capacity);
    if (c != ZSKIP && c != ZEOF) return ERROR;
    m_FileComplete = c == ZEOF;
    const int next = ZTryInit();
    if (next == ZFILE) {
      m_FileComplete = false;
      continue;
    }
    if (next == ZCOMPL) return 0;
    // The file arrived whole and its end was confirmed; a sender that then falls silent
    // does not undo that.
    return next == 0 && m_FileComplete ? 0 : ERROR;
  }
}

int TZModemReceiver::ZCheckFileInfo(const uint8_t* info, std::size_t infoLength,
                                    uint32_t capacity) {
  int64_t size = 0;
  if (!ParseSize(info, infoLength, &size)) {
    // A sender that writes its file name first puts the size after the name's zero.
    const auto* nul = static_cast<const uint8_t*>(std::memchr(info, 0, infoLength));
    const std::size_t rest = nul != nullptr ? infoLength - static_cast<std::size_t>(nul - info) : 0;
    if (rest <= 1 || !ParseSize(nul + 1, rest - 1, &size)) size = 0;
  }
  m_Announced = size;
  if (size > static_cast<int64_t>(capacity)) {
    m_ReceiveResult = -1;
    return ZSKIP;
  }
  return 0;
}

bool TZModemReceiver::ZStoreData(const uint8_t* data, uint32_t count, uint32_t capacity) {
  // The announced size was checked, but a sender may send more than it announced.
  const auto stored = static_cast<uint32_t>(m_OutPointer - m_OutBase);
  if (count > capacity - stored) {
    SessionLogLine("Sender sent more than the buffer holds");
    return false;
  }
  if (count > 0) std::memcpy(m_OutPointer, data, count);
  m_OutPointer += count;
  return true;
}

bool TZModemReceiver::SpendRetry() {
  return --m_Retries >= 0;
}

void TZModemReceiver::ExpectGarbage() {
  m_GarbageUntil = m_F.BytesRead() + kGarbageBudget;
}

int TZModemReceiver::ZWaitHeader() {
  if (!InGarbageBudget()) return m_F.ZReceivePromptHeader(m_F.ReceiveHeader());
  // The rest of a frame comes without pauses; once the line falls quiet, what we asked
  // for has been lost and waiting the full time would only delay asking again.
  const int full = m_F.ReceiveTimeout();
  m_F.SetReceiveTimeout(std::min(full, kQuietTenths));
  const int c = m_F.ZReceiveHeader(m_F.ReceiveHeader());
  m_F.SetReceiveTimeout(full);
  if (c == TIMEOUT) m_GarbageUntil = 0;
  return c;
}

int TZModemReceiver::ZReceiveFile(uint32_t capacity) {
  m_ReceivedBytes = 0;
  m_Retries = kRetryAllowance;
  if (ZCheckFileInfo(m_BlockBuffer, static_cast<std::size_t>(m_InfoLength), capacity) == ZSKIP) {
    m_InitHeaderType = ZSKIP;  // the next invitation refuses the file
    return ZSKIP;
  }
  enum { kRequest, kWait, kData } step = kRequest;
  // Whether the sender may still be streaming a frame when our next ZRPOS reaches it.
  bool streaming = false;
  m_GarbageUntil = 0;
  for (;;) {
    switch (step) {
      case kRequest:
        if (m_F.StopRequest() != 0) return ERROR;
        m_F.ZStorePosition(m_ReceivedBytes);
        m_F.ZSendHexHeader(4, ZRPOS, m_F.TransmitHeader());
        if (streaming) {
          ExpectGarbage();
        } else {
          m_GarbageUntil = 0;
        }
        step = kWait;
        break;

      case kWait: {
        const bool inBudget = InGarbageBudget();
        const int c = ZWaitHeader();
        if (m_F.PortFailed()) return ERROR;
        switch (c) {
          case ZDATA:
            if (m_F.ReceivedPosition() == m_ReceivedBytes) {
              step = kData;
              break;
            }
            if (!SpendRetry()) return ERROR;
            if (m_F.ReceivedPosition() < m_ReceivedBytes) {
              // Data we already have, sent again on a request that was answered before:
              // tell where we are (a sender takes a ZACK that is not its own as no news)
              // and let the frame pass.
              m_F.ZStorePosition(m_ReceivedBytes);
              m_F.ZSendHexHeader(4, ZACK, m_F.TransmitHeader());
              ExpectGarbage();
              break;
            }
            m_F.ZSendAttention();
            streaming = true;
            step = kRequest;
            break;
          case ZEOF:
            if (m_F.ReceivedPosition() == m_ReceivedBytes) return ZEOF;
            break;  // a stale ZEOF: no answer
          case ZFILE:
            (void)m_F.ZReceiveData(m_BlockBuffer, InfoLimit(m_F.ReceivedCrc32()));
            streaming = false;
            step = kRequest;
            break;
          case ZSKIP:
            SessionLogLine("Sender SKIPPED file");
            return ZSKIP;
          case ZCAN:
            return ERROR;
          case ERROR:
            if (!SpendRetry()) {
              SessionLogLine("Persistent CRC or other ERROR");
              return ERROR;
            }
            m_F.ZSendAttention();
            streaming = true;  // a damaged ZDATA header, its frame behind it
            step = kRequest;
            break;
          case TIMEOUT:
            if (!SpendRetry()) return ERROR;
            // Inside the budget the wait is short: the stream we expected has ended
            // without a usable header, which is no lost file time.
            if (!inBudget) m_ReceiveResult = 2;
            streaming = false;
            step = kRequest;
            break;
          case NORESPONSE:
            // The rest of a frame the sender streamed before it read our request.
            if (InGarbageBudget()) break;
            if (!SpendRetry()) return ERROR;
            streaming = true;
            step = kRequest;
            break;
          default:
            if (!SpendRetry()) return ERROR;
            streaming = false;
            step = kRequest;
            break;
        }
        break;
      }

      case kData: {
        const int end = m_F.ZReceiveData(m_BlockBuffer, kMaxSubpacket);
        if (m_F.PortFailed()) return ERROR;
        if (end >= ZEndCRCE && end <= ZEndCRCW) {
          m_Retries = kRetryAllowance;
          const auto count = static_cast<uint32_t>(m_F.ReceivedDataCount());
          if (!ZStoreData(m_BlockBuffer, count, capacity)) {
            // Refuse the rest of the file the way an oversized one is refused.
            m_ReceiveResult = -1;
            m_InitHeaderType = ZSKIP;
            return ZSKIP;
          }
          m_ReceivedBytes += count;
          m_GarbageUntil = 0;
          if (end == ZEndCRCW) {
            m_F.ZStorePosition(m_ReceivedBytes);
            m_F.ZWriteByte(XON);
            m_F.ZSendHexHeader(4, ZACK, m_F.TransmitHeader());
            step = kWait;
          } else if (end == ZEndCRCQ) {
            m_F.ZStorePosition(m_ReceivedBytes);
            m_F.ZSendHexHeader(4, ZACK, m_F.TransmitHeader());
          } else if (end == ZEndCRCE) {
            step = kWait;
          }
          break;
        }
        if (end == ZCAN) return ERROR;
        if (end == TIMEOUT) {
          if (!SpendRetry()) return ERROR;
          streaming = false;
          step = kRequest;
        } else if (end == ERROR) {
          if (!SpendRetry()) {
            SessionLogLine("Persistent CRC or other ERROR");
            return ERROR;
          }
          m_F.ZSendAttention();
          streaming = true;
          step = kRequest;
        } else {
          streaming = true;
          step = kRequest;
        }
        break;
      }
    }
  }
}

TZModemReceiver::TFinishAnswer TZModemReceiver::ZFinishAck() {
  m_F.ZStorePosition(0);
  for (int i = 0; i < 3; ++i) {
    m_F.ZSendHexHeader(4, ZFIN, m_F.TransmitHeader());
    m_FinishAnswered = true;
    const TFinishAnswer answer = ZHearOver(m_SenderCrc32 ? kBriefFinishTimeout : kFinishTimeout);
    if (answer != FinishUnanswered || m_F.PortFailed()) return answer;
  }
  return FinishUnanswered;
}

TZModemReceiver::TFinishAnswer TZModemReceiver::ZHearOver(int tenths) {
  int c = m_F.ZReadByte(tenths);
  if (m_F.PortFailed() || c == NOCARRIER) return FinishUnanswered;
  if (c == 'O') {
    (void)m_F.ZReadByte(1);
    return FinishConfirmed;
  }
  if (c >= 0 && c != ZPAD) {
    // Most likely the first 'O', damaged; the second one follows at once. Whatever it is,
    // the sender has answered: another ZFIN would reach it when it has moved on to the next
    // transfer, and end that one.
    c = m_F.ZReadByte(1);
    if (c != ZPAD) return FinishConfirmed;
  }
  if (c == ZPAD) {
    // A header, not the "OO": leave it whole for the header search.
    m_F.ZUnreadByte(ZPAD);
    return FinishHeaderFollows;
  }
  return FinishUnanswered;
}

// --- Block fallback ---

int TZModemReceiver::XReceiveBlock(uint8_t* buffer, int tenths) {
  bool lastWasCan = false;
  for (int attempt = 0; attempt < kBlockAttempts; ++attempt) {
    const int c = m_F.ZReadByte(tenths);
    if (m_F.PortFailed()) return ERROR;
    if (c == SOH || c == STX) {
      const int length = c == SOH ? 128 : kMaxSubpacket;
      const int number = m_F.ZReadByte(1);
      const int complement = number >= 0 ? m_F.ZReadByte(1) : -1;
      if (number >= 0 && complement >= 0 && number + complement == 255) {
        uint16_t crc = 0;
        bool complete = true;
        for (int i = 0; i < length + 2; ++i) {
          const int d = m_F.ZReadByte(1);
          if (d < 0) {
            complete = false;
            break;
          }
          if (i < length) buffer[i] = static_cast<uint8_t>(d);
          crc = ZUpdateCrc16(crc, static_cast<uint8_t>(d));
        }
        if (complete && crc == 0) {
          m_XFirstBlock = false;
          m_XBlockLength = length;
          return number;
        }
      }
    } else if (c == EOT) {
      return XEndOfTransmission;
    } else if (c == XCAN) {
      if (lastWasCan) return ERROR;
      lastWasCan = true;
      continue;
    }
    // A bad block: let the line fall quiet, then ask again.
    lastWasCan = false;
    while (m_F.ZReadByte(1) >= 0) {
    }
    if (m_XFirstBlock) {
      m_F.ZWriteByte(XCRC);
    } else {
      tenths = 40;
      m_F.ZWriteByte(NAK);
    }
  }
  return ERROR;
}

bool TZModemReceiver::XReceiveName() {
  for (;;) {
    m_XFirstBlock = true;
    m_F.ZWriteByte(XCRC);
    const int r = XReceiveBlock(m_BlockBuffer, 100);
    if (r == 0) {
      m_F.ZWriteByte(ACK);
      return true;
    }
    if (r != XEndOfTransmission) return false;
    m_F.ZWriteByte(ACK);
    (void)m_F.ZReadByte(1);
  }
}

bool TZModemReceiver::XReceiveBlocks(uint32_t capacity) {
  m_XFirstBlock = true;
  int expected = 0;
  uint8_t answer = XCRC;
  for (;;) {
    m_F.ZWriteByte(answer);
    const int r = XReceiveBlock(m_BlockBuffer, (expected & 0x7F) == 0 ? 130 : 50);
    if (r == ((expected + 1) & 0xFF)) {
      expected = r;
      // Only the announced bytes count; the rest of the last block is padding.
      const uint32_t n = std::min(static_cast<uint32_t>(m_XBlockLength), m_XRemaining);
      if (!ZStoreData(m_BlockBuffer, n, capacity)) return false;
      m_XRemaining -= n;
      answer = ACK;
    } else if (r == expected) {
      answer = ACK;
    } else if (r == XEndOfTransmission) {
      m_F.ZWriteByte(ACK);
      return true;
    } else {
      return false;
    }
  }
}

// The sender: one memory buffer goes to the box as one ZModem file. The box has already
// asked for it, so the exchange starts with ZFILE at once.

#include "zmodem/sender.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "session/report.h"
#include "zmodem/frame_policy.h"

namespace {

constexpr int kMaxFileAttempts = 100;  // ZFILE goes out at most 99 times
constexpr int kSkipAheadTimeout = 50;  // tenths of a second
constexpr int kMaxRepeats = 12;        // ZRPOS repeating one position, tolerated in a row
constexpr int kShrinkAfterRepeats = 4;
constexpr int kMinBlockLength = 32;
// A block length halved by a spot the line kept damaging doubles again after this much
// acknowledged data without a request to go back.
constexpr uint32_t kCleanBytesToGrow = 1024;
// The receiver's own waits run from what it last received, a little later than ours from
// what we last sent: what it sends when its wait runs out (an invitation, a ZRPOS for a lost
// frame) reaches us just after our time-out. Silence gets one more look this long (tenths of a
// second) for that answer; then the receiver is gone. The same short wait follows a ZFIN that
// answers our ZFILE.
constexpr int kLateAnswerTenths = 30;
// A receiver that found a bad subpacket asks again for every ten bytes of garbage that still
// reach it, and each request for the same position costs it one of its tries. What it says
// until the line has been quiet this long (ms) after our last byte counts as one request.
constexpr int kSettleQuietMs = 120;

}  // namespace

int TZModemSender::ZSendBuffer(const uint8_t* data, uint32_t length, int hint) {
  (void)hint;  // stored by the caller with the transfer; nothing here depends on it
  m_Source = data;
  m_SourceLength = length;
  m_ReadCursor = 0;
  m_EndOfData = false;
  m_ReportedPercent = -1;
  const int end = ZSendFileInfo();
  int result = 1;
  if (end == 0 || end == Z::ZSKIP || end == Z::ZFERR) {
    ZSendFinish();
    result = 0;
  }
  m_F.ZFlush();
  return result;
}

int TZModemSender::ZSendFileInfo() {
  std::memset(m_TxBuffer, 0, sizeof m_TxBuffer);
  // The box reads the size where a file name would stand; there is no name.
  std::snprintf(reinterpret_cast<char*>(m_TxBuffer), sizeof m_TxBuffer, "%lu",
                static_cast<unsigned long>(m_SourceLength));
  uint8_t info[Z::kInfoLength];
  std::memcpy(info, m_TxBuffer, sizeof info);
  return ZSendFile(info, Z::kInfoLength);
}

int TZModemSender::ZWaitAnswer(bool shortWait) {
  const int full = m_F.ReceiveTimeout();
  int c = Z::TIMEOUT;
  if (!shortWait) c = m_F.ZReceiveHeader(m_F.ReceiveHeader());
  if (c == Z::TIMEOUT && !m_F.PortFailed()) {
    m_F.SetReceiveTimeout(std::min(full, kLateAnswerTenths));
    c = m_F.ZReceiveHeader(m_F.ReceiveHeader());
    m_F.SetReceiveTimeout(full);
  }
  return c;
}

int TZModemSender::ZSendFile(const uint8_t* info, int infoLength) {
  m_FileAttempts = 0;
  bool haveCrc = false;
  bool finishSeen = false;
  uint32_t crcPosition = 0;
  uint32_t crcValue = 0;
  for (;;) {
    if (++m_FileAttempts >= kMaxFileAttempts) return Z::ERROR;
    m_F.ZStorePosition(0);
    m_F.ZSendBinaryHeader(4, Z::ZFILE, m_F.TransmitHeader());
    m_F.ZSendData(info, infoLength, Z::ZCRCW);
    bool resend = false;
    while (!resend) {
      if (m_F.StopRequest() != 0) return Z::ERROR;
      const int c = ZWaitAnswer(finishSeen);
      if (m_F.PortFailed()) return Z::ERROR;
      switch (c) {
        case Z::ZRINIT: {
          // The receiver had not taken our ZFILE when it sent this: skip what follows
          // until the next header starts, or offer the file again once the line is quiet.
          for (;;) {
            const int b = m_F.ZReadByte(kSkipAheadTimeout);
            if (b == Z::ZPAD) break;
            if (b <= 0) {
              resend = true;
              break;
            }
          }
          break;
        }
        case Z::ZRPOS: {
          const uint32_t p = m_F.ReceivedPosition();
          m_ReadCursor = p;
          if (p > m_SourceLength) return Z::ERROR;
          m_TxPosition = m_SentCount = m_AckPosition = p;
          m_LastSyncPosition = p - 1;
          m_Boundaries = {p};
          return ZSendFileData();
        }
        case Z::ZCRC: {
          const uint32_t p = m_F.ReceivedPosition();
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
          m_F.ZStorePosition(crcValue);
          m_F.ZSendBinaryHeader(4, Z::ZCRC, m_F.TransmitHeader());
          break;
        }
        case Z::ZSKIP:
        case Z::ZFERR:
          return c;
        case Z::ZCAN:
        case Z::ZABORT:
          return Z::ERROR;
        case Z::ZFIN:
          // Left over from the end of the exchange before, when the receiver's last ZFIN
          // crossed our "OO": the answer to our ZFILE follows at once. A receiver that has
          // really finished sends nothing more, and the short wait for it ends the transfer.
          if (finishSeen) return Z::ERROR;
          finishSeen = true;
          break;
        case Z::TIMEOUT:
          return Z::ERROR;
        default:
          resend = true;
          break;
      }
    }
  }
}

uint32_t TZModemSender::ZFillBlock() {
  const uint32_t blockLength = static_cast<uint32_t>(m_BlockLength);
  uint32_t n = 0;
  if (m_ReadCursor < m_SourceLength) n = std::min(blockLength, m_SourceLength - m_ReadCursor);
  if (n > 0) std::memcpy(m_TxBuffer, m_Source + m_ReadCursor, n);
  m_ReadCursor += n;
  if (n < blockLength) m_EndOfData = true;
  return n;
}

void TZModemSender::ZRewind(uint32_t position) {
  m_ReadCursor = position;
  m_EndOfData = false;
  m_TxPosition = m_SentCount = m_AckPosition = position;
  m_LastSyncPosition = position;
}

int TZModemSender::ZSendFileData() {
  m_RepeatCount = 0;
  for (;;) {
    // A new frame at the transmit position, collected whole and then streamed: the line takes
    // it in as few writes as the bound on what may follow an unheard end allows.
    int budget = m_FrameWindow;
    m_F.ZStorePosition(m_TxPosition);
    m_F.ZSendBinaryHeader(4, Z::ZDATA, m_F.TransmitHeader());
    m_F.ZMarkCheckpoint();
    if (m_F.StopRequest() != 0) return Z::ERROR;
    m_Frame.clear();
    uint8_t end = Z::ZCRCG;
    while (end == Z::ZCRCG) {
      const uint32_t n = ZFillBlock();
      end = ZSubpacketEnd(m_EndOfData, m_AckPosition != 0, m_SentCount == m_LastSyncPosition,
                          budget, n);
      // Where the line is faster than the receiver can be counted on to read, only its
      // acknowledgement bounds what is on the way: every subpacket asks for one.
      if (end == Z::ZCRCG && m_F.LineIsFast()) end = Z::ZCRCW;
      const int32_t percent = m_SourceLength == 0
                                  ? 0
                                  : static_cast<int32_t>(static_cast<uint64_t>(m_SentCount) * 100 /
                                                         m_SourceLength % 100);
      // Each report waits for the window's thread; the same figure again shows nothing new.
      if (percent != m_ReportedPercent) SessionSetProgress(2, percent, -1);
      m_ReportedPercent = percent;
      m_F.ZSendData(m_TxBuffer, static_cast<int>(n), end);
      m_F.ZMarkCheckpoint();
      m_Frame.push_back(m_TxPosition);
      m_TxPosition += n;
      m_SentCount = m_TxPosition;
    }
    const int streamed = ZStreamOut();
    if (streamed == Z::ZRPOS || streamed == Z::ZACK) continue;
    if (streamed == Z::ZRINIT || streamed == Z::ZSKIP) return Z::ZSKIP;
    if (streamed != 0) return Z::ERROR;

    if (end == Z::ZCRCW) {
      m_ConfirmAt = m_F.Written();
      const int c = ZGetInSync();
      // An empty file is complete once its one empty subpacket is acknowledged; another
      // frame would only repeat it.
      const bool emptyDone = c == Z::ZACK && m_EndOfData && m_SourceLength == 0;
      if (!emptyDone) {
        if (c == Z::ZACK || c == Z::ZRPOS) continue;
        if (c == Z::ZRINIT || c == Z::ZSKIP) return Z::ZSKIP;
        return Z::ERROR;
      }
    } else if (!m_EndOfData) {
      continue;
    }

    m_F.ZStorePosition(m_TxPosition);
    m_F.ZSendBinaryHeader(4, Z::ZEOF, m_F.TransmitHeader());
    for (;;) {
      const int c = ZGetInSync();
      if (c == Z::ZACK) continue;
      if (c == Z::ZRPOS) break;
      if (c == Z::ZRINIT) return 0;
      if (c == Z::ZSKIP) return Z::ZSKIP;
      return Z::ERROR;
    }
  }
}

int TZModemSender::ZStreamOut() {
  bool done = m_F.ZStream();
  while (!done) {
    const int c = m_F.ZHearBriefly();
    if (m_F.PortFailed()) return Z::ERROR;
    // An acknowledgement asks for nothing: the frame goes on.
    if (c == Z::ZACK) {
      done = m_F.ZResumeStream();
      continue;
    }
    // Anything else ends the frame here: the rest would only be garbage to a receiver that
    // found something wrong. Of the subpackets, only those whose end went out count as sent;
    // the line's unwritten ends are the last of the frame's (its header's, then one each).
    const std::size_t unwritten = std::min(m_F.ZStreamEndsLeft(), m_Frame.size());
    const std::size_t whole = m_Frame.size() - unwritten;
    CountAsSent(whole);
    m_F.ZDropStream();
    if (whole < m_Frame.size()) m_TxPosition = m_Frame[whole];
    m_SentCount = m_ReadCursor = m_TxPosition;
    m_EndOfData = false;
    const int r = ZSettle(c);
    return r == kAskAgain ? ZGetInSync() : r;
  }
  CountAsSent(m_Frame.size());
  return 0;
}

void TZModemSender::CountAsSent(std::size_t whole) {
  // Only a subpacket that went out whole counts as sent (see ZObey); each ends where the
  // next begins, the last where the frame ends.
  for (std::size_t i = 0; i < whole; ++i) {
    AddBoundary(i + 1 < m_Frame.size() ? m_Frame[i + 1] : m_TxPosition);
  }
}

int TZModemSender::ZGetInSync() {
  for (;;) {
    const int c = ZWaitAnswer(false);
    // A port that has failed stays silent for ever; waiting on would never end.
    if (m_F.PortFailed()) return Z::ERROR;
    switch (c) {
      case Z::ZCAN:
      case Z::ZABORT:
      case Z::ZFIN:
      case Z::TIMEOUT:
        return Z::ERROR;
      case Z::ZRPOS:
      case Z::ERROR:
      case Z::NORESPONSE: {
        // A request to go back, or something damaged that most likely was one.
        const int r = ZSettle(c);
        if (r != kAskAgain) return r;
        break;
      }
      case Z::ZACK: {
        const uint32_t p = m_F.ReceivedPosition();
        if (p > m_TxPosition) {
          // A receiver that counts what we never sent has stored something else (see ZObey).
          if (!Sent(p)) return Z::ERROR;
          // The receiver already has more than this frame carries: we went back on a
          // request it had answered before. Go on from where it is.
          ZRewind(p);
          return Z::ZRPOS;
        }
        const uint32_t gained = p - std::min(p, m_AckPosition);
        m_AckPosition = p;
        if (p == m_TxPosition) {
          m_F.ZConfirmed(m_ConfirmAt);
          m_CleanBytes += gained;
          if (m_CleanBytes >= kCleanBytesToGrow && m_BlockLength < kZBlockLength) {
            m_BlockLength *= 2;
            m_CleanBytes = 0;
          }
          return Z::ZACK;
        }
        break;
      }
      case Z::ZRINIT:
      case Z::ZSKIP:
        return c;
      default:
        m_F.ZSendBinaryHeader(4, Z::ZNAK, m_F.TransmitHeader());
        break;
    }
  }
}

int TZModemSender::ZSettle(int first) {
  bool haveRequest = false;
  uint32_t request = 0;
  m_CleanBytes = 0;
  for (int c = first;;) {
    switch (c) {
      case Z::ZRPOS:
        haveRequest = true;
        request = m_F.ReceivedPosition();
        break;
      case Z::ZACK:
        break;
      case Z::ZRINIT:
      case Z::ZSKIP:
        return c;
      case Z::ZCAN:
      case Z::ZABORT:
      case Z::ZFIN:
        return Z::ERROR;
      default:
        break;  // most likely a request damaged on its way
    }
    if (m_F.StopRequest() != 0) return Z::ERROR;
    c = m_F.ZReceiveHeaderAfterQuiet(kSettleQuietMs);
    if (m_F.PortFailed()) return Z::ERROR;
    if (c == Z::TIMEOUT) break;
  }
  if (haveRequest) return ZObey(request);
  // Nothing it said could be read: a ZNAK makes it say it again.
  m_F.ZSendBinaryHeader(4, Z::ZNAK, m_F.TransmitHeader());
  return kAskAgain;
}

bool TZModemSender::Sent(uint32_t p) const {
  return std::binary_search(m_Boundaries.begin(), m_Boundaries.end(), p);
}

void TZModemSender::AddBoundary(uint32_t p) {
  // Mostly past the last one: the file goes out in order, and goes back only on a request.
  if (m_Boundaries.empty() || p > m_Boundaries.back()) {
    m_Boundaries.push_back(p);
    return;
  }
  const auto at = std::lower_bound(m_Boundaries.begin(), m_Boundaries.end(), p);
  if (*at != p) m_Boundaries.insert(at, p);
}

int TZModemSender::ZObey(uint32_t p) {
  // A receiver that counts what we never sent has stored something else, and whatever we
  // send now, a corrupted file would count as a whole one: two subpackets run together when
  // the mark between them is lost, and their CRCs still check; a lost zero byte at the start
  // of a subpacket leaves its CRC as it was.
  if (!Sent(p)) return Z::ERROR;
  if (p > m_SentCount) {
    // Data we sent before going back on an earlier request: the receiver has it.
    ZRewind(p);
    return Z::ZRPOS;
  }
  m_ReadCursor = p;
  m_EndOfData = false;
  m_TxPosition = m_SentCount = m_AckPosition = p;
  if (p == m_LastSyncPosition) {
    if (++m_RepeatCount > kMaxRepeats) return Z::ERROR;
    if (m_RepeatCount > kShrinkAfterRepeats && m_BlockLength > kMinBlockLength) {
      m_BlockLength /= 2;
    }
  } else {
    // The receiver got past the last trouble spot: only a spot the line keeps damaging ends
    // the transfer, not the sum of every fault in a long file.
    m_RepeatCount = 0;
  }
  m_LastSyncPosition = p;
  return Z::ZRPOS;
}

void TZModemSender::ZSendFinish() {
  for (;;) {
    m_F.ZStorePosition(0);
    m_F.ZSendHexHeader(4, Z::ZFIN, m_F.TransmitHeader());
    const int c = m_F.ZReceiveHeader(m_F.ReceiveHeader());
    if (c == Z::ZCAN || c == Z::TIMEOUT || m_F.PortFailed()) return;
    if (c == Z::ZFIN || c == Z::ERROR || c == Z::NORESPONSE) {
      // A damaged answer is most likely the receiver's ZFIN: it now waits for "OO", and takes
      // anything else (another ZFIN of ours) as no answer at all.
      m_F.ZWriteByte('O');
      m_F.ZWriteByte('O');
      if (c == Z::ZFIN) return;
      // A receiver that never had our ZFIN invites again once its own wait runs out; one
      // that had it goes on to what it does next, which is for the next transfer to hear.
      const int next = ZWaitAnswer(false);
      if (m_F.PortFailed() || next == Z::TIMEOUT) return;
      if (next == Z::ZRINIT) continue;
      if (next == Z::ZFIN) {
        m_F.ZWriteByte('O');
        m_F.ZWriteByte('O');
        return;
      }
      m_F.ZHoldHeader(next);
      return;
    }
    // Its invitation again, or anything else: our ZFIN was lost; say it again.
  }
}

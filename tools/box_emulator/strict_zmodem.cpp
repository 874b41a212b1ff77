/*
 * Implements ZModem in both directions for the strict box's ".bin" method, moving one memory
 * buffer in place of files. SendBuffer offers the buffer as a ZFILE whose information subpacket
 * holds only its decimal length. SendFileData then streams ZDATA frames of subpackets and
 * resynchronises through GetInSync on each ZRPOS or ZACK, and SendFinish closes the session with
 * ZFIN and "OO". ReceiveBuffer drives the other side: TryInit announces ZRINIT until a ZFILE
 * arrives, ReceiveFile asks with ZRPOS and stores subpackets into the caller's buffer, and an
 * XMODEM batch is the fallback when no ZModem sender answers. Pending bytes in m_Out go out in one
 * write from Flush, which ReadByte runs before every wait, and the hook is asked at each receiving
 * point.
 */
#include "tools/box_emulator/strict_zmodem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr int ZCRCE = 'h';
constexpr int ZCRCG = 'i';
constexpr int ZCRCQ = 'j';
constexpr int ZCRCW = 'k';
constexpr int ZRUB0 = 'l';
constexpr int ZRUB1 = 'm';

// The block fallback's control bytes.
constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

// ZRINIT: continuous stream, no buffer limit, variable-length headers accepted.
constexpr uint8_t kCanFdx = 0x01;
constexpr uint8_t kCanOvio = 0x02;
constexpr uint8_t kCanFc32 = 0x20;
constexpr uint8_t kEscCtl = 0x40;
constexpr uint8_t kRinitFlags = kCanFc32 | kCanOvio | kCanFdx | 0x08;

// True for the 64 values with bits 5 and 6 clear, that is 0x00-0x1F and 0x80-0x9F: the bytes that
// may need escaping.
bool IsControl(int c) {
  return (c & 0x60) == 0;
}

// Header position bytes are little-endian: 10 20 00 00 gives 0x2010, which is 8208.
uint32_t Position(const uint8_t* header) {
  return header[0] | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16 |
         uint32_t{header[3]} << 24;
}

}  // namespace

uint16_t TStrictZModem::Crc16(const uint8_t* data, std::size_t length, uint16_t crc) {
  // CRC-16/XMODEM, bit by bit, unlike the tool's table.
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

uint32_t TStrictZModem::Crc32(const uint8_t* data, std::size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// ---- port ----

void TStrictZModem::Flush() {
  if (m_Out.empty()) return;
  (void)m_Port.Write(m_Out.data(), m_Out.size());
  m_Out.clear();
}

// Waits are in tenths of a second. Returns the byte as 0-255, Timeout when nothing came, or Error
// when the read failed.
int TStrictZModem::ReadByte(int tenths) {
  Flush();
  uint8_t byte = 0;
  const int n = m_Port.Read(&byte, 1, tenths * 100);
  if (n == 1) return byte;
  return n == 0 ? Timeout : Error;
}

// ---- framing ----

void TStrictZModem::SendEscaped(uint8_t c) {
  if (!IsControl(c)) {
    WriteRaw(c);
  } else if (c == ZDLE || c == XON || c == XOFF || c == 0x91 || c == 0x93 || m_EscapeControls) {
    WriteRaw(ZDLE);
    WriteRaw(c ^ 0x40);
  } else {
    WriteRaw(c);
  }
}

void TStrictZModem::SendHex(uint8_t c) {
  static const char kDigits[] = "0123456789abcdef";
  WriteRaw(static_cast<uint8_t>(kDigits[c >> 4]));
  WriteRaw(static_cast<uint8_t>(kDigits[c & 0x0F]));
}

void TStrictZModem::StorePosition(uint32_t position) {
  for (int i = 0; i < 4; ++i) m_TxHeader[i] = static_cast<uint8_t>(position >> (8 * i));
}

void TStrictZModem::SendHexHeader(int type, const uint8_t* header) {
  uint8_t covered[5] = {static_cast<uint8_t>(type), header[0], header[1], header[2], header[3]};
  // The CRC covers the type and the four data bytes. In the variable form the kind letter is 'b'
  // and a hex length of 4 goes before the same hex bytes.
  const uint16_t crc = Crc16(covered, 5);
  WriteRaw(ZPAD);
  WriteRaw(ZPAD);
  WriteRaw(ZDLE);
  if (m_UseVarHeaders) {
    WriteRaw('b');
    SendHex(4);
  } else {
    WriteRaw('B');
  }
  for (uint8_t c : covered) SendHex(c);
  SendHex(static_cast<uint8_t>(crc >> 8));
  SendHex(static_cast<uint8_t>(crc));
  WriteRaw(CR);
  // LF goes with its top bit set. The XON after it is left out for ZFIN and ZACK.
  WriteRaw(LF | 0x80);
  if (type != ZFIN && type != ZACK) WriteRaw(XON);
}

void TStrictZModem::SendBinaryHeader(int type, const uint8_t* header) {
  uint8_t covered[5] = {static_cast<uint8_t>(type), header[0], header[1], header[2], header[3]};
  const uint16_t crc = Crc16(covered, 5);
  WriteRaw(ZPAD);
  WriteRaw(ZDLE);
  if (m_UseVarHeaders) {
    WriteRaw('a');
    // The length byte 4 counts only the data bytes, not the type byte.
    SendEscaped(4);
  } else {
    WriteRaw('A');
  }
  for (uint8_t c : covered) SendEscaped(c);
  SendEscaped(static_cast<uint8_t>(crc >> 8));
  SendEscaped(static_cast<uint8_t>(crc));
}

void TStrictZModem::SendData(const uint8_t* data, std::size_t length, int end) {
  uint16_t crc = Crc16(data, length);
  for (std::size_t i = 0; i < length; ++i) SendEscaped(data[i]);
  WriteRaw(ZDLE);
  WriteRaw(static_cast<uint8_t>(end));
  const uint8_t e = static_cast<uint8_t>(end);
  // The CRC continues over the frame-end letter, which follows a ZDLE unescaped. A ZCRCW
  // subpacket, which waits for the receiver's answer, is followed by XON.
  crc = Crc16(&e, 1, crc);
  SendEscaped(static_cast<uint8_t>(crc >> 8));
  SendEscaped(static_cast<uint8_t>(crc));
  if (end == ZCRCW) WriteRaw(XON);
}

void TStrictZModem::SendAttention() {
  // 0xDD and 0xDE stand for a break and a pause, which this line cannot give.
  for (const uint8_t* p = m_Attention; *p != 0; ++p) {
    if (*p != 0xDD && *p != 0xDE) WriteRaw(*p);
  }
}

int TStrictZModem::ReadStripped() {
  for (;;) {
    // Reads hex header bytes with parity dropped and flow control ignored. When control escaping
    // is on, any other control byte except CR, LF and ZDLE is skipped as noise.
    int c = ReadByte(kReceiveTimeout);
    if (c < 0) return c;
    c &= 0x7F;
    if (c == XON || c == XOFF) continue;
    if (c == CR || c == LF || c == ZDLE) return c;
    if (IsControl(c) && m_EscapeControls) continue;
    return c;
  }
}

int TStrictZModem::ReadHexByte() {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    const int c = ReadStripped();
    if (c < 0) return c;
    int v = c - '0';
    // Only lowercase hex letters pass: 'a' minus '0' is 49, and taking away 39 more gives 10. 'A'
    // gives -22 and fails.
    if (v > 9) v -= 39;
    if (v < 0 || v > 15) return Error;
    value = value * 16 + v;
  }
  return value;
}

int TStrictZModem::ReadEscaped() {
  int c = 0;
  for (;;) {
    c = ReadByte(kReceiveTimeout);
    if ((c & 0x60) != 0) return c;  // a printable byte, or a negative result
    if (c == ZDLE) break;
    if (c == XON || c == XOFF || c == 0x91 || c == 0x93) continue;
    if (m_EscapeControls) continue;
    return c;
  }
  for (;;) {
    int d = ReadByte(kReceiveTimeout);
    if (d < 0) return d;
    // ZDLE and CAN are the same byte, so five in a row (the ZDLE and four more) mean a cancel.
    // Fewer are followed by an ordinary escaped byte.
    for (int i = 0; i < 3 && d == CAN; ++i) {
      d = ReadByte(kReceiveTimeout);
      if (d < 0) return d;
    }
    if (d == CAN) return kGotCancel;
    // Frame ends come back as 0x100 plus their letter, above any data byte, so callers separate
    // them from data by being over 255.
    if (d == ZCRCE || d == ZCRCG || d == ZCRCQ || d == ZCRCW) return 0x100 | d;
    if (d == ZRUB0) return 0x7F;
    if (d == ZRUB1) return 0xFF;
    if (d == XON || d == XOFF || d == 0x91 || d == 0x93) continue;
    if (IsControl(d) && m_EscapeControls) continue;
    // Escaped bytes arrive with bit 6 set, and flipping it back restores the original: ZDLE 0x58
    // gives 0x18.
    if ((d & 0x60) == 0x40) return d ^ 0x40;
    return Error;
  }
}

int TStrictZModem::ReceiveBinaryBody(uint8_t* header, int length) {
  const int type = ReadEscaped();
  // Values over 255 are frame-end markers. Like negative results, they break the header off and
  // are returned unchanged.
  if (type < 0 || type > 255) return type;
  m_RxFrameType = type;
  uint8_t t = static_cast<uint8_t>(type);
  uint16_t crc = Crc16(&t, 1);
  for (int i = 0; i < length + 2; ++i) {
    const int c = ReadEscaped();
    if (c < 0 || c > 255) return c;
    if (i < length) header[i] = static_cast<uint8_t>(c);
    const uint8_t b = static_cast<uint8_t>(c);
    crc = Crc16(&b, 1, crc);
  }
  // Running the CRC over the data and the two received CRC bytes leaves 0 exactly when they match.
  return crc != 0 ? Error : type;
}

int TStrictZModem::ReceiveHexBody(uint8_t* header, int length) {
  const int type = ReadHexByte();
  if (type < 0) return type;
  m_RxFrameType = type;
  uint8_t t = static_cast<uint8_t>(type);
  uint16_t crc = Crc16(&t, 1);
  for (int i = 0; i < length + 2; ++i) {
    const int c = ReadHexByte();
    if (c < 0) return c;
    if (i < length) header[i] = static_cast<uint8_t>(c);
    const uint8_t b = static_cast<uint8_t>(c);
    crc = Crc16(&b, 1, crc);
  }
  // CR and LF, not looked at.
  for (int i = 0; i < 2; ++i) {
    const int c = ReadByte(kReceiveTimeout);
    if (c < 0) return c;
  }
  return crc != 0 ? Error : type;
}

int TStrictZModem::ReceiveHeader(uint8_t* header) {
  // Ten pieces of garbage give NoResponse. Five CAN bytes in a row give ZCAN, and each pad or
  // garbage byte resets that count.
  int garbage = 10;
  int cancels = 5;
  m_RxFrameType = 0;
  m_RxFrameKind = 0;
  int result = 0;
  enum { Start, Pad, Kind, Cancel, Garbage, Done } step = Start;
  while (step != Done) {
    switch (step) {
      case Start: {
        const int c = ReadByte(kReceiveTimeout);
        if (c == Timeout || c == NoCarrier) return c;
        if (c == XON || c == 0x91) break;
        if (c == CAN) {
          step = Cancel;
        } else if (c == ZPAD) {
          step = Pad;
        } else {
          step = Garbage;
        }
        break;
      }
      case Pad: {
        cancels = 5;
        const int c = ReadStripped();
        if (c == ZPAD) break;
        if (c == Timeout || c == NoCarrier) return c;
        step = c == ZDLE ? Kind : Garbage;
        break;
      }
      case Kind: {
        m_RxHeaderLength = 4;
        const int kind = ReadStripped();
        m_RxFrameKind = kind;
        int length = 4;
        // The fixed-length kinds 'A' and 'B' are taken only while variable headers are off; once
        // they are on, only 'a' and 'b' count.
        if (kind == 'B' && !m_UseVarHeaders) {
          result = ReceiveHexBody(header, 4);
        } else if (kind == 'A' && !m_UseVarHeaders) {
          result = ReceiveBinaryBody(header, 4);
        } else if (kind == 'a' || kind == 'b') {
          length = kind == 'a' ? ReadEscaped() : ReadHexByte();
          if (length < 0) return length;
          // A length over 16 does not fit the 16-byte header and is treated as garbage.
          if (length > 16) {
            step = Garbage;
            break;
          }
          m_RxHeaderLength = length;
          result = kind == 'a' ? ReceiveBinaryBody(header, length) : ReceiveHexBody(header, length);
        } else if (kind == CAN) {
          step = Cancel;
          break;
        } else if (kind == Timeout || kind == NoCarrier) {
          return kind;
        } else {
          step = Garbage;
          break;
        }
        // Bytes past the received length are zeroed, so a two-byte header 10 20 reads as position
        // 0x2010.
        for (int i = m_RxHeaderLength; i < 16; ++i) header[i] = 0;
        m_RxPosition = Position(header);
        step = Done;
        break;
      }
      case Cancel: {
        if (--cancels == 0) {
          result = ZCAN;
          step = Done;
          break;
        }
        const int c = ReadByte(kReceiveTimeout);
        if (c == NoCarrier) return c;
        if (c == Timeout) {
          step = Start;
        } else if (c == CAN) {
          if (--cancels == 0) {
            result = ZCAN;
            step = Done;
          } else {
            step = Start;
          }
        } else if (c == ZCRCW) {
          const int d = ReadByte(kReceiveTimeout);
          if (d == Timeout) {
            result = Error;
            step = Done;
          } else if (d == NoCarrier) {
            result = ZCRCW;
            step = Done;
          } else {
            step = Garbage;
          }
        } else {
          step = Garbage;
        }
        break;
      }
      case Garbage:
        if (--garbage == 0) {
          result = NoResponse;
          step = Done;
        } else {
          cancels = 5;
          step = Start;
        }
        break;
      case Done:
        break;
    }
  }
  if (result == kGotCancel) result = ZCAN;
  // A result from 0 to 22 in a header of kind 'a' or 'b' (the kinds with bit 0x20 set) switches
  // this side to variable headers too.
  if (result >= 0 && result <= 22 && (m_RxFrameKind & 0x20) != 0) m_UseVarHeaders = true;
  return result;
}

// Returns the frame end with m_RxDataCount set, ZCAN on a cancel, Error on a CRC mismatch or
// overrun, and otherwise the failed read's code.
int TStrictZModem::ReceiveData(uint8_t* buffer, int limit) {
  m_RxDataCount = 0;
  uint16_t crc = 0;
  int count = 0;
  for (;;) {
    int c = ReadEscaped();
    if (c >= 0 && c <= 255) {
      // One byte past the limit still lands, in the buffer's spare byte.
      buffer[count++] = static_cast<uint8_t>(c);
      const uint8_t b = static_cast<uint8_t>(c);
      crc = Crc16(&b, 1, crc);
      if (count > limit) return Error;
      continue;
    }
    if (c >= kEndCrcE && c <= kEndCrcW) {
      const int end = c;
      uint8_t e = static_cast<uint8_t>(c & 0xFF);
      crc = Crc16(&e, 1, crc);
      for (int i = 0; i < 2; ++i) {
        const int d = ReadEscaped();
        if (d >= kEndCrcE && d <= kEndCrcW) {
          // Another end in place of a CRC byte counts as one, and two more bytes follow.
          e = static_cast<uint8_t>(d & 0xFF);
          crc = Crc16(&e, 1, crc);
          // Setting i to -1 restarts the count, so two CRC bytes are still read after the extra
          // end.
          i = -1;
          continue;
        }
        if (d < 0 || d > 255) return d == kGotCancel ? ZCAN : d;
        e = static_cast<uint8_t>(d);
        crc = Crc16(&e, 1, crc);
      }
      if (crc != 0) return Error;
      m_RxDataCount = count;
      return end;
    }
    if (c == kGotCancel) return ZCAN;
    return c;
  }
}

// ---- sender ----

int TStrictZModem::SendBuffer(const uint8_t* data, uint32_t length) {
  m_Source = data;
  m_Length = length;
  m_Cursor = 0;
  m_EndOfData = false;
  m_ZFileAttempts = 0;
  std::memset(m_TxBuffer, 0, sizeof m_TxBuffer);
  // The buffer is zeroed first, so the information subpacket is the length's digits followed by
  // zeros; 5000 goes as "5000" and 124 zero bytes. CheckFileInfo reads it back with strtol.
  std::snprintf(reinterpret_cast<char*>(m_TxBuffer), sizeof m_TxBuffer, "%lu",
                static_cast<unsigned long>(length));
  const int end = SendFile();
  // Success, or a receiver that skipped or refused the file, still ends the session with ZFIN and
  // returns 0. Anything else returns 1 without sending ZFIN.
  if (end == 0 || end == ZSKIP || end == ZFERR) {
    SendFinish();
    Flush();
    return 0;
  }
  Flush();
  return 1;
}

int TStrictZModem::SendFile() {
  // The ZFILE header and its information subpacket; the answers decide what follows.
  bool lastCrcValid = false;
  uint32_t lastCrcPosition = 0;
  uint32_t lastCrc = 0;
  uint8_t info[128];
  std::memcpy(info, m_TxBuffer, sizeof info);
  for (;;) {
    // The 100th attempt returns Error, so at most 99 ZFILE offers go out in one send.
    if (++m_ZFileAttempts >= 100) return Error;
    const uint8_t none[4] = {0, 0, 0, 0};
    SendBinaryHeader(ZFILE, none);
    SendData(info, sizeof info, ZCRCW);
    bool again = false;
    while (!again) {
      if (Stopping()) return Error;
      const int c = ReceiveHeader(m_RxHeader);
      switch (c) {
        case ZRINIT: {
          // The receiver has not taken the ZFILE yet: wait while it talks, and listen again
          // at its next header.
          bool header = false;
          for (;;) {
            // Bytes are read with five-second waits until a ZPAD shows that another header starts.
            // A time-out, a failed read or a zero byte sends the ZFILE again instead.
            const int b = ReadByte(50);
            if (b == ZPAD) {
              header = true;
              break;
            }
            if (b < 0 || b == 0) break;
          }
          again = !header;
          break;
        }
        case ZRPOS: {
          const uint32_t p = m_RxPosition;
          m_Cursor = p;
          // The receiver's ZRPOS sets the starting point; a position past the end of the buffer
          // fails the send.
          if (p > m_Length) return Error;
          m_TxPosition = m_SentCount = m_AckedPosition = p;
          // p - 1 differs from the start position, so the first subpacket does not end with ZCRCW
          // just for sitting at the last sync point. At p = 0 it wraps to the largest value.
          m_LastSyncPosition = p - 1;
          return SendFileData();
        }
        case ZCRC: {
          const uint32_t p = m_RxPosition;
          if (!lastCrcValid || p != lastCrcPosition) {
            // A ZCRC request is answered with the CRC-32 of the data before p: p = 100 covers 99
            // bytes, and p = 0 or p past the end covers the whole buffer. A request for the same
            // position reuses the stored value.
            const uint32_t covered = p == 0 || p > m_Length ? m_Length : p - 1;
            lastCrc = Crc32(m_Source, covered);
            m_Cursor = p == 0 || p > m_Length ? m_Length : p;
            lastCrcValid = true;
            lastCrcPosition = p;
          }
          StorePosition(lastCrc);
          SendBinaryHeader(ZCRC, m_TxHeader);
          break;
        }
        case ZSKIP:
        case ZFERR:
          return c;
        case ZCAN:
        case ZABORT:
        case ZFIN:
        case Timeout:
          return Error;
        default:
          again = true;
          break;
      }
    }
  }
}

int TStrictZModem::FillBlock() {
  // Takes at most m_BlockLength bytes from the cursor. A short block, including an empty one at
  // the end, marks the end of the data. For example, 2500 bytes with a 1024-byte block go as 1024,
  // 1024 and then 452, which ends the data.
  const uint32_t left = m_Cursor < m_Length ? m_Length - m_Cursor : 0;
  const uint32_t n = left < static_cast<uint32_t>(m_BlockLength) ? left : m_BlockLength;
  if (n > 0) std::memcpy(m_TxBuffer, m_Source + m_Cursor, n);
  m_Cursor += n;
  if (n < static_cast<uint32_t>(m_BlockLength)) m_EndOfData = true;
  return static_cast<int>(n);
}

int TStrictZModem::SendFileData() {
  m_RepeatCount = 0;
  for (;;) {
    // A frame: ZDATA at the transmit position, then subpackets until a ZCRCW or the end.
    int budget = kFrameWindow;
    StorePosition(m_TxPosition);
    SendBinaryHeader(ZDATA, m_TxHeader);
    bool newFrame = false;
    while (!newFrame) {
      const int n = FillBlock();
      int end = ZCRCG;
      if (m_EndOfData) {
        // The last subpacket ends with ZCRCW while no ZACK has moved the acknowledged position, so
        // the receiver answers it. Otherwise it ends with ZCRCE and the ZEOF below follows.
        end = m_AckedPosition == 0 ? ZCRCW : ZCRCE;
      } else if (m_SentCount == m_LastSyncPosition) {
        end = ZCRCW;
      } else if ((budget -= n) <= 0) {
        end = ZCRCW;
      }
      if (Stopping()) return Error;
      SendData(m_TxBuffer, static_cast<std::size_t>(n), end);
      m_TxPosition += static_cast<uint32_t>(n);
      m_SentCount = m_TxPosition;
      if (end == ZCRCW) {
        const int c = GetInSync();
        if (c == ZACK || c == ZRPOS) {
          newFrame = true;
          continue;
        }
        if (c == ZRINIT) return ZSKIP;  // counted as delivered, as a skip is
        if (c == ZSKIP) return ZSKIP;
        return Error;
      }
      if (!m_EndOfData) continue;
      StorePosition(m_TxPosition);
      SendBinaryHeader(ZEOF, m_TxHeader);
      int c = GetInSync();
      while (c == ZACK) c = GetInSync();
      if (c == ZRPOS) {
        newFrame = true;
      } else if (c == ZRINIT) {
        return 0;
      } else if (c == ZSKIP) {
        return ZSKIP;
      } else {
        return Error;
      }
    }
  }
}

int TStrictZModem::GetInSync() {
  for (;;) {
    if (Stopping()) return Error;
    const int c = ReceiveHeader(m_RxHeader);
    switch (c) {
      case ZCAN:
      case ZABORT:
      case ZFIN:
      case Timeout:
        return Error;
      case ZRPOS: {
        const uint32_t p = m_RxPosition;
        // A ZRPOS past what was sent is returned without moving anything.
        if (p > m_SentCount) return ZRPOS;
        m_Cursor = p;
        m_EndOfData = false;
        m_TxPosition = m_SentCount = m_AckedPosition = p;
        // The same position asked twice in a row counts as a repeat. Each repeat past the fourth
        // halves the block length, down to 32: 1024 becomes 512 at the fifth and 32 at the ninth.
        // A thirteenth repeat ends the send.
        if (p == m_LastSyncPosition) {
          if (++m_RepeatCount > 12) return Error;
          if (m_RepeatCount > 4 && m_BlockLength > 32) m_BlockLength /= 2;
        }
        m_LastSyncPosition = p;
        return ZRPOS;
      }
      case ZACK:
        m_AckedPosition = m_RxPosition;
        // A ZACK for an earlier position only updates the acknowledged position, and the wait goes
        // on.
        if (m_RxPosition == m_TxPosition) return ZACK;
        break;
      case ZRINIT:
      case ZSKIP:
        return c;
      default:
        // Any other header is answered with a ZNAK that carries the last transmit header.
        SendBinaryHeader(ZNAK, m_TxHeader);
        break;
    }
  }
}

void TStrictZModem::SendFinish() {
  for (;;) {
    // The protocol repeats ZFIN until the receiver answers; a stop ends it here.
    if (Stopping()) return;
    StorePosition(0);
    SendHexHeader(ZFIN, m_TxHeader);
    const int c = ReceiveHeader(m_RxHeader);
    // The receiver's ZFIN is answered with "OO", which ends the session. A cancel or a time-out
    // ends it without that answer, and anything else sends ZFIN again.
    if (c == ZFIN) {
      WriteRaw('O');
      WriteRaw('O');
      Flush();
      return;
    }
    if (c == ZCAN || c == Timeout) return;
  }
}

// ---- receiver ----

TStrictZModem::THook::TAction TStrictZModem::Hook(int stored) {
  // The hook is asked once per stored count. m_HookStored remembers the last count asked and
  // starts at -2, so the first point, -1, is never skipped. Pending output is flushed first, so
  // the tool has everything the box wrote before any pause or ending.
  if (m_Hook == nullptr || stored == m_HookStored) return THook::TAction::Go;
  m_HookStored = stored;
  Flush();
  const THook::TAction action = m_Hook->AtReceive(stored);
  // Any answer other than Go marks the receive as interrupted, and ReceiveBuffer then returns
  // kInterrupted ahead of any other result.
  if (action != THook::TAction::Go) m_Interrupted = true;
  return action;
}

int TStrictZModem::ReceiveBuffer(uint8_t* buffer, uint32_t capacity, THook* hook) {
  m_OutStart = buffer;
  m_Capacity = capacity;
  m_Stored = 0;
  m_Offered = false;
  m_ReceiveResult = 0;
  m_Hook = hook;
  m_HookStored = -2;
  m_Interrupted = false;
  // A failed session replaces any result set during it with -1. The return value is that result
  // when it is nonzero, and otherwise the number of bytes stored.
  if (ReceiveSession(capacity) != 0) m_ReceiveResult = -1;
  Flush();
  m_Hook = nullptr;
  if (m_Interrupted) return kInterrupted;
  return m_ReceiveResult != 0 ? m_ReceiveResult : static_cast<int>(m_Stored);
}

int TStrictZModem::ReceiveSession(uint32_t capacity) {
  const int c = TryInit();
  if (c == ZFILE) return ReceiveFiles(capacity) == 0 ? 0 : Error;
  // ZCOMPL comes from TryInit when the sender closed with ZFIN before offering any file.
  if (c == ZCOMPL) return 0;
  if (c != 0) return Error;
  // Nobody answered in ZModem: an XMODEM batch, block 0 naming each file.
  for (;;) {
    if (!XReceiveName()) return Error;
    // A block 0 whose first byte is 0 names no file and ends the batch.
    if (m_Block[0] == 0) return 0;
    CheckFileInfo(m_Block, capacity);
    if (!XReceiveBlocks()) return Error;
  }
}

int TStrictZModem::TryInit() {
  // Sends up to fifteen init headers, each followed by as many of the sender's headers as it
  // offers. A return of 0 means nobody answered in ZModem and makes the caller fall back to
  // XMODEM.
  for (int attempt = 0; attempt < 15; ++attempt) {
    if (Stopping()) return Error;
    StorePosition(0);
    m_TxHeader[2] = 0x01;  // ZF1: variable-length headers accepted
    m_TxHeader[3] = static_cast<uint8_t>(kRinitFlags | (m_EscapeControls ? kEscCtl : 0));
    SendHexHeader(m_InitHeaderType, m_TxHeader);
    // A ZSKIP, sent once to refuse a file, turns back into ZRINIT for the later attempts.
    if (m_InitHeaderType == ZSKIP) m_InitHeaderType = ZRINIT;
    bool next = false;
    while (!next) {
      const int c = ReceiveHeader(m_RxHeader);
      switch (c) {
        case ZRQINIT:
          // ZRQINIT prompts another init header. The top bit of its first header byte turns on
          // variable headers.
          if ((m_RxHeader[0] & 0x80) != 0) m_UseVarHeaders = true;
          next = true;
          break;
        case ZFILE:
          if ((m_RxHeader[0] & 0x01) != 0) m_UseVarHeaders = true;
          m_InitHeaderType = ZRINIT;
          // The ZFILE's information subpacket must end with ZCRCW; anything else is answered with
          // ZNAK, and the wait goes on.
          if (ReceiveData(m_Block, 128) == kEndCrcW) {
            m_Offered = true;
            return ZFILE;
          }
          SendHexHeader(ZNAK, m_TxHeader);
          break;
        case ZSINIT: {
          // ZSINIT sets whether control bytes are escaped and stores the attention string,
          // zero-terminated after its count. A failed subpacket is answered with ZNAK.
          m_EscapeControls = (m_RxHeader[3] & kEscCtl) != 0;
          if (ReceiveData(m_Attention, 32) == kEndCrcW) {
            m_Attention[m_RxDataCount] = 0;
            StorePosition(1);
            SendHexHeader(ZACK, m_TxHeader);
          } else {
            SendHexHeader(ZNAK, m_TxHeader);
          }
          break;
        }
        case ZFREECNT:
          // ZFREECNT is answered with a ZACK that carries 1000000 as its position.
          StorePosition(1000000);
          SendHexHeader(ZACK, m_TxHeader);
          break;
        case ZFIN:
          FinishAck();
          return ZCOMPL;
        case ZCOMPL:
          break;
        case ZCAN:
          return Error;
        default:
          next = true;
          break;
      }
    }
  }
  return 0;
}

int TStrictZModem::ReceiveFiles(uint32_t capacity) {
  for (;;) {
    const int c = ReceiveFile(capacity);
    if (c == Error) return Error;
    // After a file ends or is skipped, another round of TryInit waits for the next ZFILE or for
    // the sender's ZFIN.
    if (c == ZSKIP || c == ZEOF) {
      const int next = TryInit();
      if (next == ZFILE) continue;
      if (next == ZCOMPL) return 0;
      return Error;
    }
  }
}

int TStrictZModem::CheckFileInfo(const uint8_t* info, uint32_t capacity) {
  // The size stands where a file name would: a decimal number at the very start.
  char text[129] = {};
  std::memcpy(text, info, 128);
  // strtol stops at the first non-digit, so "5000" followed by zeros reads as 5000. Text without a
  // leading number reads as 0 and passes the check.
  const long announced = std::strtol(text, nullptr, 10);
  if (announced > static_cast<long>(capacity)) {
    m_ReceiveResult = -1;
    return ZSKIP;
  }
  return 0;
}

bool TStrictZModem::StoreData(const uint8_t* data, int count) {
  // A sender that sends more than it announced does not get past the caller's buffer.
  if (static_cast<uint64_t>(m_Stored) + static_cast<uint64_t>(count) > m_Capacity) return false;
  std::memcpy(m_OutStart + m_Stored, data, static_cast<std::size_t>(count));
  m_Stored += static_cast<uint32_t>(count);
  return true;
}

int TStrictZModem::ReceiveFile(uint32_t capacity) {
  m_ReceivedBytes = 0;
  m_RetryAllowance = 20;
  if (CheckFileInfo(m_Block, capacity) != 0) {
    // A file that is too large is refused by sending ZSKIP as the next init header.
    m_InitHeaderType = ZSKIP;
    return ZSKIP;
  }
  // The -1 point is where the file is accepted, before the first ZRPOS. An End answer writes ZFIN
  // here, while Stop writes nothing.
  const THook::TAction first = Hook(-1);
  if (first == THook::TAction::End) {
    StorePosition(0);
    SendHexHeader(ZFIN, m_TxHeader);
    Flush();
  }
  if (first != THook::TAction::Go) return Error;
  int stored = 0;
  // To spend one retry: false when none was left.
  const auto spend = [&] { return --m_RetryAllowance >= 0; };
  enum { Request, Wait, Data } step = Request;
  for (;;) {
    switch (step) {
      case Request:
        if (Stopping()) return Error;
        StorePosition(m_ReceivedBytes);
        SendHexHeader(ZRPOS, m_TxHeader);
        // The hook is asked after each ZRPOS with the count stored so far. Hook asks nothing when
        // the count is the same as last time.
        if (Hook(stored) != THook::TAction::Go) return Error;
        step = Wait;
        break;
      case Wait: {
        const int c = ReceiveHeader(m_RxHeader);
        if (c == ZDATA) {
          // A ZDATA at any other position is answered with the attention string and a fresh ZRPOS
          // from what has been received.
          if (m_RxPosition == m_ReceivedBytes) {
            step = Data;
            break;
          }
          if (!spend()) return Error;
          SendAttention();
          step = Request;
        } else if (c == ZEOF) {
          // A ZEOF at any other position is ignored, and the wait goes on without spending a
          // retry.
          if (m_RxPosition == m_ReceivedBytes) return ZEOF;
        } else if (c == ZFILE) {
          (void)ReceiveData(m_Block, 128);
          step = Request;
        } else if (c == ZSKIP) {
          return ZSKIP;
        } else if (c == ZCAN) {
          return Error;
        } else if (c == Error) {
          if (!spend()) return Error;
          SendAttention();
          step = Request;
        } else if (c == Timeout) {
          if (!spend()) return Error;
          // A time-out sets the result to 2, which ReceiveBuffer returns in place of the byte
          // count unless the session later fails.
          m_ReceiveResult = 2;
          step = Request;
        } else {
          if (!spend()) return Error;
          step = Request;
        }
        break;
      }
      case Data: {
        const int end = ReceiveData(m_Block, 1024);
        if (end >= kEndCrcE && end <= kEndCrcW) {
          m_RetryAllowance = 20;
          if (!StoreData(m_Block, m_RxDataCount)) return Error;
          m_ReceivedBytes += static_cast<uint32_t>(m_RxDataCount);
          if (Hook(++stored) != THook::TAction::Go) return Error;
          // ZCRCW is acknowledged and followed by a wait for the next header. ZCRCQ is
          // acknowledged and reading goes on. ZCRCE waits for the next header without a reply, and
          // ZCRCG just keeps reading.
          if (end == kEndCrcW) {
            StorePosition(m_ReceivedBytes);
            WriteRaw(XON);
            SendHexHeader(ZACK, m_TxHeader);
            step = Wait;
          } else if (end == kEndCrcQ) {
            StorePosition(m_ReceivedBytes);
            SendHexHeader(ZACK, m_TxHeader);
          } else if (end == kEndCrcE) {
            step = Wait;
          }
        } else if (end == ZCAN) {
          return Error;
        } else if (end == Timeout) {
          if (!spend()) return Error;
          step = Request;
        } else if (end == Error) {
          if (!spend()) return Error;
          SendAttention();
          step = Request;
        } else {
          step = Request;
        }
        break;
      }
    }
  }
}

void TStrictZModem::FinishAck() {
  StorePosition(0);
  for (int i = 0; i < 3; ++i) {
    SendHexHeader(ZFIN, m_TxHeader);
    // Sends up to three ZFINs, each waiting ten seconds for the sender's 'O'. The second 'O' is
    // read with a short wait and not checked.
    const int c = ReadByte(100);
    if (c == 'O') {
      (void)ReadByte(1);
      return;
    }
    if (c == NoCarrier) return;
  }
}

int TStrictZModem::XReceiveBlock(uint8_t* buffer, int tenths) {
  bool lastWasCan = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Stopping()) return Error;
    const int c = ReadByte(tenths);
    if (c == SOH || c == STX) {
      // SOH brings 128 bytes and STX 1024. The block number and its complement must add up to 255,
      // and the CRC over the data and its two bytes must come to 0.
      const int length = c == SOH ? 128 : 1024;
      const int number = ReadByte(1);
      const int complement = ReadByte(1);
      bool intact = number >= 0 && complement >= 0 && number + complement == 255;
      uint16_t crc = 0;
      for (int i = 0; intact && i < length + 2; ++i) {
        const int b = ReadByte(1);
        if (b < 0) {
          intact = false;
          break;
        }
        if (i < length) buffer[i] = static_cast<uint8_t>(b);
        const uint8_t v = static_cast<uint8_t>(b);
        crc = Crc16(&v, 1, crc);
      }
      if (intact && crc == 0) {
        m_FirstBlock = false;
        return number;
      }
    } else if (c == EOT) {
      return EndOfBlocks;
    } else if (c == CAN) {
      // Two CANs in a row end the receive; a single one only costs an attempt.
      if (lastWasCan) return Error;
      lastWasCan = true;
      continue;
    }
    // An error: let the line go quiet, then ask again.
    lastWasCan = false;
    // Reads with 0.1-second waits until one times out or fails, dropping whatever was still in
    // flight.
    while (ReadByte(1) >= 0) {
    }
    // Until a block has come in, a retry asks again with 'C'. After that it asks with NAK and
    // waits four seconds.
    if (m_FirstBlock) {
      WriteRaw('C');
    } else {
      tenths = 40;
      WriteRaw(NAK);
    }
  }
  return Error;
}

bool TStrictZModem::XReceiveName() {
  for (;;) {
    if (Stopping()) return false;
    m_FirstBlock = true;
    WriteRaw('C');
    const int r = XReceiveBlock(m_Block, 100);
    // Block 0 holds the file information. An EOT here means the sender had no file: it is
    // acknowledged, and another 'C' is sent.
    if (r == 0) {
      WriteRaw(ACK);
      Flush();
      return true;
    }
    if (r != EndOfBlocks) return false;
    WriteRaw(ACK);
    (void)ReadByte(1);
  }
}

bool TStrictZModem::XReceiveBlocks() {
  // Blocks are numbered from 1. Each is stored up to a remaining-bytes count that nothing
  // sets, so the fallback brings the caller no data: only its size check and its ending count.
  m_FirstBlock = true;
  int expected = 0;
  uint8_t answer = 'C';
  uint8_t block[1024];
  for (;;) {
    WriteRaw(answer);
    // At every multiple of 128 blocks, including the first block, the wait is 13 seconds;
    // otherwise it is 5 seconds.
    const int r = XReceiveBlock(block, (expected & 0x7F) == 0 ? 130 : 50);
    // Block numbers wrap at 256, so 0 follows 255. A repeat of the last block is acknowledged
    // again, and any other number ends the transfer as failed.
    if (r == ((expected + 1) & 0xFF)) {
      expected = r;
      answer = ACK;
    } else if (r == expected) {
      answer = ACK;
    } else if (r == EndOfBlocks) {
      WriteRaw(ACK);
      Flush();
      return true;
    } else {
      return false;
    }
  }
}

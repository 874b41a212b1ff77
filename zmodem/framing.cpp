// Framing and byte I/O of the ZModem engine: escaping, hex and binary headers, data
// subpackets, the header search and both CRCs.

#include "zmodem/framing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct TCrcTables {
  uint16_t crc16[256];
  uint32_t crc32[256];
};

constexpr TCrcTables MakeCrcTables() {
  TCrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
    }
    t.crc16[i] = c;
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
    t.crc32[i] = r;
  }
  return t;
}

constexpr TCrcTables kCrc = MakeCrcTables();

// Codes -4..20; the two lowest carry their long texts.
const char* const kFrameTypeNames[] = {
    "No Response to Error Correction Request",
    "No Carrier Detect",
    "TIMEOUT",
    "ERROR",
    "ZRQINIT",
    "ZRINIT",
    "ZSINIT",
    "ZACK",
    "ZFILE",
    "ZSKIP",
    "ZNAK",
    "ZABORT",
    "ZFIN",
    "ZRPOS",
    "ZDATA",
    "ZEOF",
    "ZFERR",
    "ZCRC",
    "ZCHALLENGE",
    "ZCOMPL",
    "ZCAN",
    "ZFREECNT",
    "ZCOMMAND",
    "ZSTDERR",
    "xxxxx",
};

bool IsByte(int c) {
  return c >= 0 && c <= 0xFF;
}

// The line's flow-control bytes, which never carry data.
bool IsFlowControl(int c) {
  return c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93;
}

bool IsControl(int c) {
  return (c & 0x60) == 0;
}

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A subpacket that carries, after a usual subpacket length, an end character and two
// check bytes that bring the CRC to 0 inside it is two subpackets whose ZDLE between them
// was lost on the line: the CRC of the pair checks like that of one, and the three bytes
// of the lost end would be stored as data. Senders cut subpackets at powers of two.
bool LooksLikeTwoSubpackets(const uint8_t* data, int count, uint16_t crc) {
  if (crc != 0 || count < 3) return false;
  const int end = count - 3;
  if (end < 32 || end > 512 || (end & (end - 1)) != 0) return false;
  return data[end] >= 'h' && data[end] <= 'k';
}

// Large enough for a frame of subpackets; only a stream without reads ever reaches it.
constexpr std::size_t kOutputFlushSize = 8192;

// The receiver finds a damaged header or subpacket at its end, and then takes every byte it
// still gets as garbage: ten of them cost it a try, and it has twenty. So no more than this
// many bytes beyond such an end go out before its complaint could have been heard. (What it
// finds inside a subpacket, a byte turned into a ZDLE, still costs it up to a subpacket more.)
constexpr uint64_t kBeyondCheckpoint = 48;
// Its complaint begins a few bytes' time after the line has carried the end; until the line
// has carried this many bytes more, silence does not yet say the end arrived intact. Below
// kBeyondCheckpoint, so that the line still has bytes to carry when the next ones are due.
constexpr uint64_t kListenAfterEnd = 24;
// What a driver's count may lag behind the line, beyond the line's own time for it (ms).
constexpr int kStaleDriverMs = 200;
// Inside a header that has begun, each byte follows the one before at once.
constexpr int kHeaderByteTenths = 10;

uint32_t UpdateCrc32(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ kCrc.crc32[(crc ^ byte) & 0xFF];
}

// The check of one received header or subpacket: CRC-16, or the CRC-32 of a sender that
// answered our CANFC32 with 'C' headers. Fed the unit and its check bytes, it tells
// whether the unit arrived intact.
class TUnitCheck {
 public:
  explicit TUnitCheck(bool crc32) : m_Crc32(crc32) {}
  void Add(uint8_t byte) {
    if (m_Crc32) {
      m_Register32 = UpdateCrc32(m_Register32, byte);
    } else {
      m_Crc16 = ZUpdateCrc16(m_Crc16, byte);
    }
  }
  int CheckBytes() const { return m_Crc32 ? 4 : 2; }
  // The CRC-32 check goes out complemented, low byte first: over it the register comes
  // to this fixed residue.
  bool Intact() const { return m_Crc32 ? m_Register32 == 0xDEBB20E3u : m_Crc16 == 0; }
  uint16_t Crc16() const { return m_Crc16; }

 private:
  bool m_Crc32;
  uint16_t m_Crc16 = 0;
  uint32_t m_Register32 = 0xFFFFFFFFu;
};

}  // namespace

uint16_t ZUpdateCrc16(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc.crc16[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t ZCrc16(const uint8_t* data, std::size_t length, uint16_t crc) {
  for (std::size_t i = 0; i < length; ++i) crc = ZUpdateCrc16(crc, data[i]);
  return crc;
}

uint32_t ZCrc32(const uint8_t* data, std::size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) crc = UpdateCrc32(crc, data[i]);
  return ~crc;
}

const char* TZModemCodes::FrameTypeName(int code) {
  if (code < NORESPONSE || code > 20) return nullptr;
  return kFrameTypeNames[code - NORESPONSE];
}

TZModemFraming::TZModemFraming(TBytePort& port) : m_Port(port) {
  m_Out.reserve(kOutputFlushSize);
}

// --- Byte I/O ---

int TZModemFraming::ZReadByte(int tenths) {
  return ZReadByteMs(tenths * 100);
}

int TZModemFraming::ZReadByteMs(int ms) {
  ZFlush();
  if (m_Pushback >= 0) {
    const int c = m_Pushback;
    m_Pushback = -1;
    return c;
  }
  // A port that has failed (an adapter pulled, a hang-up) never delivers again.
  if (m_PortFailed) return ERROR;
  uint8_t byte = 0;
  const int n = m_Port.Read(&byte, 1, ms);
  if (n > 0) {
    ++m_BytesRead;
    return byte;
  }
  if (n == 0) return TIMEOUT;
  m_PortFailed = true;
  return ERROR;
}

void TZModemFraming::ZUnreadByte(uint8_t byte) {
  m_Pushback = byte;
}

void TZModemFraming::ZWriteByte(uint8_t byte) {
  m_Out.push_back(byte);
  if (m_Out.size() >= kOutputFlushSize) ZFlush();
}

void TZModemFraming::ZFlush() {
  m_Marks.clear();
  if (m_Out.empty()) return;
  // A failed write shows up as silence on the line, which the protocol already handles.
  (void)Write(m_Out.data(), m_Out.size());
  m_Out.clear();
}

bool TZModemFraming::Write(const uint8_t* data, std::size_t length) {
  if (!m_Port.Write(data, length)) return false;
  m_LastWrite = TLineFlow::TClock::now();
  m_Flow.SetBaud(m_Port.Baud());
  m_Flow.Wrote(length, m_LastWrite);
  return true;
}

bool TZModemFraming::ZDiscardByte() {
  ZFlush();
  uint8_t byte = 0;
  const int n = m_Port.Read(&byte, 1, TBytePort::kNoTimeout);
  if (n < 0) m_PortFailed = true;
  return n == 1;
}

void TZModemFraming::ZClosePort() {
  ZFlush();
  m_Port.Close();
}

// --- Streaming ---

void TZModemFraming::ZMarkCheckpoint() {
  m_Marks.push_back(m_Out.size());
}

bool TZModemFraming::ZStream() {
  for (std::size_t mark : m_Marks) m_StreamMarks.push_back(m_Stream.size() + mark);
  m_Marks.clear();
  m_Stream.insert(m_Stream.end(), m_Out.begin(), m_Out.end());
  m_Out.clear();
  return ZResumeStream();
}

bool TZModemFraming::ZResumeStream() {
  bool quiet = false;                     // the far end was heard to be quiet just now
  auto since = TLineFlow::TClock::now();  // the last write, or the start
  // Where the line's rate counts what waits, the driver is asked once a stream (each question
  // is a system call): a line slower than its rate shows there.
  bool askDriver = true;
  while (m_StreamNext < m_Stream.size()) {
    if (m_PortFailed) return false;
    const uint64_t written = m_Flow.Written();
    const uint64_t queued = static_cast<uint64_t>(QueuedOnLine(askDriver));
    askDriver = false;
    const uint64_t carried = written - std::min(queued, written);
    while (!m_PendingMarks.empty() && m_PendingMarks.front() + kListenAfterEnd <= carried) {
      m_PendingMarks.pop_front();
    }
    // How far the stream may go: a little beyond the first end whose complaint could still
    // be on its way.
    uint64_t limit = UINT64_MAX;
    if (!m_PendingMarks.empty()) {
      limit = m_PendingMarks.front() + kBeyondCheckpoint;
    } else if (!m_StreamMarks.empty()) {
      limit = written + (m_StreamMarks.front() - m_StreamNext) + kBeyondCheckpoint;
    }
    if (limit <= written) {
      // A line that takes nothing for as long as a byte may keep us waiting is gone.
      if (TLineFlow::TClock::now() - since > std::chrono::milliseconds(m_ReceiveTimeout * 100)) {
        m_PortFailed = true;
        return false;
      }
      // Until the line has carried that end and the time to answer it, listening meanwhile.
      const int wait = MsUntilQueuedAtMost(
          static_cast<int>(written - (m_PendingMarks.front() + kListenAfterEnd)));
      if (Spoke(std::max(wait, 1))) return false;
      quiet = m_Pushback < 0;
      continue;
    }
    const uint64_t left = m_Stream.size() - m_StreamNext;
    if (!quiet && Spoke(0)) return false;
    quiet = false;
    std::size_t n = static_cast<std::size_t>(std::min(limit - written, left));
    // A ZDLE left last would take the first byte of whatever follows a drop as its own.
    if (m_Stream[m_StreamNext + n - 1] == ZDLE && m_StreamNext + n < m_Stream.size()) ++n;
    while (!m_StreamMarks.empty() && m_StreamMarks.front() <= m_StreamNext + n) {
      m_PendingMarks.push_back(written + (m_StreamMarks.front() - m_StreamNext));
      m_StreamMarks.pop_front();
    }
    // A port that takes no more (a failed device, a session that ends) ends the stream.
    if (!Write(m_Stream.data() + m_StreamNext, n)) {
      m_PortFailed = true;
      return false;
    }
    m_StreamNext += n;
    since = TLineFlow::TClock::now();
  }
  ZDropStream();
  return true;
}

void TZModemFraming::ZDropStream() {
  m_Stream.clear();
  m_StreamNext = 0;
  m_StreamMarks.clear();
}

int TZModemFraming::QueuedOnLine(bool askDriver) {
  const int byRate = m_Flow.Queued(TLineFlow::TClock::now());
  if (!askDriver && m_Flow.Counting()) return byRate;
  return std::max(byRate, DriverQueued());
}

int TZModemFraming::DriverQueued() {
  if (m_DriverIgnored) return 0;
  const int queued = m_Port.OutputQueued();
  if (queued <= 0) return 0;
  // A count that stays up long after the last write, longer than the line needs for it at
  // its rate, is no count of the line's (Wine's COM ports on a pseudo-terminal keep one that
  // never drains): from then on only the rate counts.
  const auto idle = TLineFlow::TClock::now() - m_LastWrite;
  if (idle > m_Flow.ByteTime() * queued * 2 + std::chrono::milliseconds(kStaleDriverMs)) {
    m_DriverIgnored = true;
    return 0;
  }
  return queued;
}

int TZModemFraming::MsUntilQueuedAtMost(int bytes) {
  const auto now = TLineFlow::TClock::now();
  auto wait = m_Flow.UntilAtMost(bytes, now);
  if (wait == TLineFlow::TClock::duration::zero()) {
    // The driver's own count may hold more than the rate says: its bytes' time, a tick at
    // least.
    const int driver = DriverQueued();
    if (driver <= bytes) return 0;
    wait = std::max<TLineFlow::TClock::duration>(m_Flow.ByteTime() * (driver - bytes),
                                                 std::chrono::milliseconds(1));
  }
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

bool TZModemFraming::Spoke(int waitMs) {
  if (m_Pushback >= 0 || m_PortFailed) return true;
  if (waitMs <= 0 && m_Port.InputAvailable() <= 0) return false;
  const int c = ZReadByteMs(std::max(waitMs, 1));
  if (c == TIMEOUT) return false;
  if (c < 0) return true;  // the port failed: the header search finds out
  if (IsFlowControl(c)) return false;
  ZUnreadByte(static_cast<uint8_t>(c));
  return true;
}

int TZModemFraming::ZHearBriefly() {
  const int c = ZReadByteMs(0);
  if (c < 0) return c;
  // Only these begin a header (or a cancel); anything else is a byte of garbage, and
  // searching on behind it would wait for bytes that never come.
  if (c != ZPAD && c != CAN) return NORESPONSE;
  ZUnreadByte(static_cast<uint8_t>(c));
  const int full = m_ReceiveTimeout;
  m_ReceiveTimeout = std::min(full, kHeaderByteTenths);
  const int result = ZReceiveHeader(m_RxHeader);
  m_ReceiveTimeout = full;
  return result;
}

int TZModemFraming::ZReceiveHeaderAfterQuiet(int quietMs) {
  const auto latest = TLineFlow::TClock::now() + std::chrono::milliseconds(m_ReceiveTimeout * 100);
  for (;;) {
    if (m_PortFailed) return ERROR;
    if (m_Pushback >= 0) return ZHearBriefly();
    // First the rest of what we wrote reaches the far end (for as long as a byte may keep us
    // waiting); what it says meanwhile counts.
    const int drain = TLineFlow::TClock::now() < latest ? MsUntilQueuedAtMost(0) : 0;
    const int c = ZReadByteMs(drain > 0 ? drain : quietMs);
    if (c == TIMEOUT) {
      if (drain > 0) continue;
      return TIMEOUT;
    }
    if (c < 0) return c;
    // The XON behind a hex header is no word of its own: the quiet starts after it.
    if (IsFlowControl(c)) continue;
    ZUnreadByte(static_cast<uint8_t>(c));
    return ZHearBriefly();
  }
}

void TZModemFraming::ZConfirmed(uint64_t written) {
  m_Flow.Confirmed(written, TLineFlow::TClock::now());
}

// --- Sending ---

void TZModemFraming::ZSendEscaped(uint8_t c) {
  if ((c & 0x60) != 0) {
    ZWriteByte(c);
  } else if (c == ZDLE || IsFlowControl(c) || m_EscapeControls) {
    ZWriteByte(ZDLE);
    ZWriteByte(c ^ 0x40);
  } else {
    ZWriteByte(c);
  }
}

void TZModemFraming::ZSendHex(uint8_t c) {
  ZWriteByte(static_cast<uint8_t>(kHexDigits[c >> 4]));
  ZWriteByte(static_cast<uint8_t>(kHexDigits[c & 0x0F]));
}

void TZModemFraming::ZSendHexHeader(int length, int type, const uint8_t* header) {
  ZWriteByte(ZPAD);
  ZWriteByte(ZPAD);
  ZWriteByte(ZDLE);
  if (m_UseVarHeaders) {
    ZWriteByte(ZVHEX);
    ZSendHex(static_cast<uint8_t>(length));
  } else {
    ZWriteByte(ZHEX);
  }
  uint16_t crc = ZUpdateCrc16(0, static_cast<uint8_t>(type));
  ZSendHex(static_cast<uint8_t>(type));
  for (int i = 0; i < length; ++i) {
    crc = ZUpdateCrc16(crc, header[i]);
    ZSendHex(header[i]);
  }
  ZSendHex(static_cast<uint8_t>(crc >> 8));
  ZSendHex(static_cast<uint8_t>(crc));
  ZWriteByte(CR);
  ZWriteByte(LF | 0x80);
  // The two session-closing answers go without XON; the box relies on that.
  if (type != ZFIN && type != ZACK) ZWriteByte(XON);
}

void TZModemFraming::ZSendBinaryHeader(int length, int type, const uint8_t* header) {
  ZWriteByte(ZPAD);
  ZWriteByte(ZDLE);
  if (m_UseVarHeaders) {
    ZWriteByte(ZVBIN);
    ZSendEscaped(static_cast<uint8_t>(length));
  } else {
    ZWriteByte(ZBIN);
  }
  uint16_t crc = ZUpdateCrc16(0, static_cast<uint8_t>(type));
  ZSendEscaped(static_cast<uint8_t>(type));
  for (int i = 0; i < length; ++i) {
    crc = ZUpdateCrc16(crc, header[i]);
    ZSendEscaped(header[i]);
  }
  ZSendEscaped(static_cast<uint8_t>(crc >> 8));
  ZSendEscaped(static_cast<uint8_t>(crc));
}

void TZModemFraming::ZSendData(const uint8_t* data, int length, uint8_t end) {
  uint16_t crc = 0;
  for (int i = 0; i < length; ++i) {
    crc = ZUpdateCrc16(crc, data[i]);
    ZSendEscaped(data[i]);
  }
  crc = ZUpdateCrc16(crc, end);
  ZWriteByte(ZDLE);
  ZWriteByte(end);
  ZSendEscaped(static_cast<uint8_t>(crc >> 8));
  ZSendEscaped(static_cast<uint8_t>(crc));
  if (end == ZCRCW) ZWriteByte(XON);
}

void TZModemFraming::SetAttentionString(const uint8_t* text, std::size_t length) {
  std::memset(m_Attention, 0, sizeof m_Attention);
  std::memcpy(m_Attention, text, std::min<std::size_t>(length, kAttentionLength));
}

void TZModemFraming::ZSendAttention() {
  for (const uint8_t* p = m_Attention; *p != 0; ++p) {
    // 0xDD (break) and 0xDE (pause) stand for line actions this port cannot perform.
    if (*p != 0xDD && *p != 0xDE) ZWriteByte(*p);
  }
}

// --- Receiving ---

int TZModemFraming::ZReadStripped() {
  for (;;) {
    int c = ZReadByte(m_ReceiveTimeout);
    if (c < 0) return c;
    c &= 0x7F;
    if (c == XON || c == XOFF) continue;
    if (c == CR || c == LF || c == ZDLE) return c;
    if (IsControl(c) && m_EscapeControls) continue;
    return c;
  }
}

int TZModemFraming::ZReadHexByte() {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    const int c = ZReadStripped();
    if (c < 0) return c;
    const int digit = HexDigitValue(c);
    if (digit < 0) return ERROR;
    value = value * 16 + digit;
  }
  return value;
}

int TZModemFraming::ZReadEscaped() {
  for (;;) {
    const int c = ZReadByte(m_ReceiveTimeout);
    if ((c & 0x60) != 0) return c;  // printable, or a negative code
    if (c == ZDLE) break;
    if (IsFlowControl(c)) continue;
    if (m_EscapeControls) continue;
    return c;
  }
  for (;;) {
    int d = ZReadByte(m_ReceiveTimeout);
    if (d < 0) return d;
    for (int i = 0; i < 3 && d == CAN; ++i) {
      d = ZReadByte(m_ReceiveTimeout);
      if (d < 0) return d;
    }
    if (d == CAN) return ZGotCancel;
    if (d >= ZCRCE && d <= ZCRCW) return 0x100 | d;
    if (d == ZRUB0) return 0x7F;
    if (d == ZRUB1) return 0xFF;
    if (IsFlowControl(d)) continue;  // the escape is still pending
    if (IsControl(d) && m_EscapeControls) continue;
    if ((d & 0x60) == 0x40) return d ^ 0x40;
    return ERROR;
  }
}

int TZModemFraming::ReceiveBinaryBody(uint8_t* header, int length, bool crc32) {
  int c = ZReadEscaped();
  if (!IsByte(c)) return c;
  m_RxFrameType = c;
  TUnitCheck check(crc32);
  check.Add(static_cast<uint8_t>(c));
  for (int i = 0; i < length; ++i) {
    c = ZReadEscaped();
    if (!IsByte(c)) return c;
    header[i] = static_cast<uint8_t>(c);
    check.Add(static_cast<uint8_t>(c));
  }
  for (int i = 0; i < check.CheckBytes(); ++i) {
    c = ZReadEscaped();
    if (!IsByte(c)) return c;
    check.Add(static_cast<uint8_t>(c));
  }
  return check.Intact() ? m_RxFrameType : ERROR;
}

int TZModemFraming::ReceiveHexBody(uint8_t* header, int length) {
  int c = ZReadHexByte();
  if (c < 0) return c;
  m_RxFrameType = c;
  uint16_t crc = ZUpdateCrc16(0, static_cast<uint8_t>(c));
  for (int i = 0; i < length; ++i) {
    c = ZReadHexByte();
    if (c < 0) return c;
    header[i] = static_cast<uint8_t>(c);
    crc = ZUpdateCrc16(crc, static_cast<uint8_t>(c));
  }
  for (int i = 0; i < 2; ++i) {
    c = ZReadHexByte();
    if (c < 0) return c;
    crc = ZUpdateCrc16(crc, static_cast<uint8_t>(c));
  }
  // CR and LF end the line; their values do not matter.
  for (int i = 0; i < 2; ++i) {
    c = ZReadByte(m_ReceiveTimeout);
    if (c < 0) return c;
  }
  return crc != 0 ? ERROR : m_RxFrameType;
}

void TZModemFraming::ZHoldHeader(int result) {
  m_HeldHeader = result;
}

int TZModemFraming::ZReceivePromptHeader(uint8_t* header) {
  if (m_HeldHeader == kNoHeldHeader && m_Pushback < 0) {
    for (;;) {
      const int c = ZReadByte(m_ReceiveTimeout);
      if (c < 0) return c;
      if (IsFlowControl(c)) continue;
      ZUnreadByte(static_cast<uint8_t>(c));
      break;
    }
  }
  // A header comes whole; waiting out the full time for the rest of a damaged one would let
  // the far end's own wait for our answer run out first.
  const int full = m_ReceiveTimeout;
  m_ReceiveTimeout = std::min(full, kHeaderByteTenths);
  const int result = ZReceiveHeader(header);
  m_ReceiveTimeout = full;
  return result == TIMEOUT ? NORESPONSE : result;
}

int TZModemFraming::ZReceiveHeader(uint8_t* header) {
  if (m_HeldHeader != kNoHeldHeader) {
    const int held = m_HeldHeader;
    m_HeldHeader = kNoHeldHeader;
    if (header != m_RxHeader) std::memmove(header, m_RxHeader, kHeaderSize);
    return held;
  }
  enum { kStart, kPad, kKind, kCancel, kGarbage, kDone } step = kStart;
  int garbage = 10;
  int cancels = 5;
  int result = 0;
  m_RxFrameType = 0;
  m_RxFrameKind = 0;
  for (;;) {
    // Nothing more will come from a failed port: its reads are no garbage to count down.
    if (m_PortFailed && step != kDone) return ERROR;
    switch (step) {
      case kStart: {
        const int c = ZReadByte(m_ReceiveTimeout);
        if (c == TIMEOUT || c == NOCARRIER) return c;
        if (c == XON || c == (XON | 0x80)) continue;
        step = c == CAN ? kCancel : c == ZPAD ? kPad : kGarbage;
        break;
      }
      case kPad: {
        cancels = 5;
        const int c = ZReadStripped();
        if (c == TIMEOUT || c == NOCARRIER) return c;
        step = c == ZPAD ? kPad : c == ZDLE ? kKind : kGarbage;
        break;
      }
      case kKind: {
        m_RxHeaderLength = 4;
        const int kind = ZReadStripped();
        if (kind >= 0) m_RxFrameKind = kind;
        int length = 4;
        if (kind == ZHEX || kind == ZBIN || kind == ZBIN32) {
          // Once variable-length headers are in use, a fixed-length one is stale noise.
          if (m_UseVarHeaders) {
            step = kGarbage;
            break;
          }
          // The subpackets behind a header carry the same kind of CRC as the header.
          m_RxCrc32 = kind == ZBIN32;
          result = kind == ZHEX ? ReceiveHexBody(header, length)
                                : ReceiveBinaryBody(header, length, m_RxCrc32);
        } else if (kind == ZVBIN || kind == ZVHEX) {
          length = kind == ZVBIN ? ZReadEscaped() : ZReadHexByte();
          if (length < 0) return length;
          if (length > kHeaderSize) {
            step = kGarbage;
            break;
          }
          m_RxHeaderLength = length;
          m_RxCrc32 = false;
          result = kind == ZVHEX ? ReceiveHexBody(header, length)
                                 : ReceiveBinaryBody(header, length, false);
        } else if (kind == CAN) {
          step = kCancel;
          break;
        } else if (kind == TIMEOUT || kind == NOCARRIER) {
          return kind;
        } else {
          step = kGarbage;
          break;
        }
        std::memset(header + length, 0, static_cast<std::size_t>(kHeaderSize - length));
        m_RxPosition = ZHeaderPosition(header);
        step = kDone;
        break;
      }
      case kCancel: {
        if (--cancels <= 0) {
          result = ZCAN;
          step = kDone;
          break;
        }
        const int c = ZReadByte(m_ReceiveTimeout);
        if (c == NOCARRIER) return c;
        if (c == TIMEOUT) {
          step = kStart;
        } else if (c == CAN) {
          if (--cancels <= 0) {
            result = ZCAN;
            step = kDone;
          } else {
            step = kStart;
          }
        } else if (c == ZCRCW) {
          const int next = ZReadByte(m_ReceiveTimeout);
          if (next == TIMEOUT) {
            result = ERROR;
            step = kDone;
          } else if (next == NOCARRIER) {
            result = ZCRCW;
            step = kDone;
          } else {
            step = kGarbage;
          }
        } else {
          step = kGarbage;
        }
        break;
      }
      case kGarbage:
        if (--garbage <= 0) {
          result = NORESPONSE;
          step = kDone;
        } else {
          cancels = 5;
          step = kStart;
        }
        break;
      case kDone:
        if (result == ZGotCancel) result = ZCAN;
        if (result >= 0 && result <= 22 && (m_RxFrameKind & 0x20) != 0) m_UseVarHeaders = true;
        return result;
    }
  }
}

int TZModemFraming::ZReceiveData(uint8_t* buffer, int limit) {
  m_RxDataCount = 0;
  TUnitCheck check(m_RxCrc32);
  int count = 0;
  int c = ZReadEscaped();
  for (;;) {
    if (IsByte(c)) {
      // One byte more than the limit makes the subpacket too long.
      if (count >= limit) return ERROR;
      buffer[count++] = static_cast<uint8_t>(c);
      check.Add(static_cast<uint8_t>(c));
      // A CRC-32 does not start afresh behind a check of its own: two subpackets run
      // together never check as one.
      if (!m_RxCrc32 && LooksLikeTwoSubpackets(buffer, count, check.Crc16())) return ERROR;
      c = ZReadEscaped();
      continue;
    }
    if (c >= ZEndCRCE && c <= ZEndCRCW) {
      const int end = c;
      check.Add(static_cast<uint8_t>(c));
      bool replaced = false;
      for (int i = 0; i < check.CheckBytes(); ++i) {
        const int v = ZReadEscaped();
        if (IsByte(v)) {
          check.Add(static_cast<uint8_t>(v));
          continue;
        }
        c = v;  // handled in place of the check byte
        replaced = true;
        break;
      }
      if (replaced) continue;
      if (!check.Intact()) return ERROR;
      m_RxDataCount = count;
      return end;
    }
    if (c == ZGotCancel) return ZCAN;
    return c;
  }
}

// --- Header positions ---

void TZModemFraming::ZStorePosition(uint32_t position) {
  m_TxHeader[0] = static_cast<uint8_t>(position);
  m_TxHeader[1] = static_cast<uint8_t>(position >> 8);
  m_TxHeader[2] = static_cast<uint8_t>(position >> 16);
  m_TxHeader[3] = static_cast<uint8_t>(position >> 24);
}

uint32_t TZModemFraming::ZHeaderPosition(const uint8_t* header) {
  return static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
         (static_cast<uint32_t>(header[2]) << 16) | (static_cast<uint32_t>(header[3]) << 24);
}

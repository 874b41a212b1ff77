#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/byte_port.h"
#include "zmodem/line_flow.h"

// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected), as ZModem headers and data
// subpackets and the block fallback carry it. Running it over a unit and its two check
// bytes leaves 0 when the unit arrived intact.
uint16_t ZUpdateCrc16(uint16_t crc, uint8_t byte);
uint16_t ZCrc16(const uint8_t* data, std::size_t length, uint16_t crc = 0);
// The reflected CRC-32 (0xEDB88320, initial and final complement) of the ZCRC answer.
uint32_t ZCrc32(const uint8_t* data, std::size_t length);

// The codes and numbers of the ZModem wire, named alike in every part of the engine.
struct TZModemCodes {
  // Result codes below the frame types, and the frame types themselves.
  enum : int {
    NORESPONSE = -4,  // too much garbage before a header
    NOCARRIER = -3,   // never produced by the port layer
    TIMEOUT = -2,     // a byte did not arrive in time
    ERROR = -1,       // CRC error, bad escape, subpacket too long, port read failure
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
  };
  // The block fallback's end of transmission.
  static constexpr int XEndOfTransmission = -10;

  // Results of ZReadEscaped above the byte range: 0x100 plus the character after ZDLE.
  enum : int {
    ZGotCancel = 0x118,
    ZEndCRCE = 0x168,
    ZEndCRCG = 0x169,
    ZEndCRCQ = 0x16A,
    ZEndCRCW = 0x16B,
  };

  static constexpr uint8_t ZPAD = '*';
  static constexpr uint8_t ZDLE = 0x18;
  static constexpr uint8_t CAN = 0x18;
  static constexpr uint8_t XON = 0x11;
  static constexpr uint8_t XOFF = 0x13;
  static constexpr uint8_t CR = 0x0D;
  static constexpr uint8_t LF = 0x0A;
  // Subpacket ends.
  static constexpr uint8_t ZCRCE = 'h';  // end of frame, no answer wanted
  static constexpr uint8_t ZCRCG = 'i';  // frame goes on, no answer wanted
  static constexpr uint8_t ZCRCQ = 'j';  // frame goes on, ZACK wanted
  static constexpr uint8_t ZCRCW = 'k';  // end of frame, ZACK wanted
  static constexpr uint8_t ZRUB0 = 'l';  // escaped 0x7F
  static constexpr uint8_t ZRUB1 = 'm';  // escaped 0xFF
  // Header kinds: the character after ZPAD ZDLE.
  static constexpr uint8_t ZBIN = 'A';
  static constexpr uint8_t ZHEX = 'B';
  static constexpr uint8_t ZBIN32 = 'C';  // binary, CRC-32: accepted, never sent
  static constexpr uint8_t ZVBIN = 'a';
  static constexpr uint8_t ZVHEX = 'b';

  static constexpr int kHeaderSize = 16;
  static constexpr int kMaxSubpacket = 1024;
  static constexpr int kInfoLength = 128;
  static constexpr int kAttentionLength = 32;

  // The name of a frame type or result code -4..20 ("xxxxx" for 20); null outside.
  static const char* FrameTypeName(int code);
};

// The lowest layer of the ZModem engine: byte I/O over a port, escaping, hex and binary
// headers, data subpackets, the header search, and what the sender and the receiver of one
// session share (UseVarHeaders, EscapeControls, AttentionString and the stop flag carry over
// from one transfer to the next). Not thread-safe: one transfer at a time.
//
// Output is collected and handed to the port before every read and at ZFlush. The sender's
// data goes out through ZStream instead, never far ahead of the line, so that the
// receiver's complaint is heard while the rest is still here to be dropped.
class TZModemFraming : public TZModemCodes {
 public:
  explicit TZModemFraming(TBytePort& port);  // the port is not owned
  TZModemFraming(const TZModemFraming&) = delete;
  TZModemFraming& operator=(const TZModemFraming&) = delete;

  // --- Port operations ---

  // One byte straight from the port, waiting without limit (until termination). False when
  // none came: the session is terminating, or the port has failed.
  bool ZDiscardByte();
  void ZClosePort();
  int StopRequest() const { return m_StopRequest; }
  void SetStopRequest(int value) { m_StopRequest = value; }

  // --- Byte I/O ---

  // One byte 0..255, TIMEOUT after `tenths` tenths of a second, ERROR on a port failure. A
  // port that has failed stays failed: every later read is ERROR at once, and every wait of
  // the sender and the receiver ends on it.
  int ZReadByte(int tenths);
  // The same with a wait in milliseconds.
  int ZReadByteMs(int ms);
  bool PortFailed() const { return m_PortFailed; }
  // Hands `byte` back: the next ZReadByte returns it without waiting.
  void ZUnreadByte(uint8_t byte);
  // Bytes ZReadByte has taken from the port since the engine was made.
  uint64_t BytesRead() const { return m_BytesRead; }
  // Collected until the next read, ZFlush or ZStream.
  void ZWriteByte(uint8_t byte);
  void ZFlush();

  // --- Streaming (the sender's data) ---

  // Marks the end of a header or subpacket just collected: a point where the far end may
  // find something wrong and answer.
  void ZMarkCheckpoint();
  // Hands what is collected to the line, never more than a few bytes beyond a marked end that
  // the line has not carried, with the far end's time to answer it, yet (the driver's count of
  // what waits, or what the line's rate says cannot have left), and never cut behind a ZDLE. True
  // once all of it went out; false as soon as the far end says something (flow-control bytes
  // aside): the byte that announced it is handed back for the header search, and the rest waits for
  // ZResumeStream or ZDropStream.
  bool ZStream();
  bool ZResumeStream();
  void ZDropStream();
  // The marked ends not yet written, collected or streamed.
  std::size_t ZStreamEndsLeft() const { return m_StreamMarks.size() + m_Marks.size(); }
  // Until the line has carried everything written, then until the far end has been quiet
  // for `quietMs`: TIMEOUT, or what broke the quiet (ZHearBriefly).
  int ZReceiveHeaderAfterQuiet(int quietMs);
  // What the far end says, once a byte of it has come: a header (ZReceiveHeader, every later
  // byte within a second) when that byte can begin one, NORESPONSE for a byte of garbage.
  int ZHearBriefly();
  // The far end has shown that it holds everything up to `written` (a count of Written()).
  void ZConfirmed(uint64_t written);
  uint64_t Written() const { return m_Flow.Written(); }
  // The line carries bytes faster than its rate (a pseudo-terminal nobody paces): the
  // queue no longer bounds what the far end has yet to read.
  bool LineIsFast() const { return m_Flow.Fast(); }

  // --- Sending ---

  void ZSendEscaped(uint8_t byte);
  void ZSendHex(uint8_t byte);
  // `length` header bytes from `header` (callers pass 4). The kind follows UseVarHeaders.
  void ZSendHexHeader(int length, int type, const uint8_t* header);
  void ZSendBinaryHeader(int length, int type, const uint8_t* header);
  // One data subpacket ending in ZCRCE, ZCRCG, ZCRCQ or ZCRCW.
  void ZSendData(const uint8_t* data, int length, uint8_t end);
  void ZSendAttention();

  // --- Receiving ---

  int ZReadEscaped();
  int ZReadStripped();
  int ZReadHexByte();
  // Fills kHeaderSize bytes. A frame type, ZCAN, or ERROR / TIMEOUT / NORESPONSE.
  int ZReceiveHeader(uint8_t* header);
  // The same for a far end that answers at once: the receive time-out for its first byte
  // (flow-control bytes aside), then every later byte within a second. Bytes that made no
  // header before the line fell quiet are NORESPONSE: a header damaged on its way.
  int ZReceivePromptHeader(uint8_t* header);
  // The header just received is read again by the next ZReceiveHeader, without waiting:
  // the one who heard it first was not the one it was meant for.
  void ZHoldHeader(int result);
  // `buffer` holds `limit` bytes. ZEndCRCE..ZEndCRCW with ReceivedDataCount() set, or
  // ERROR, TIMEOUT, ZCAN or another code.
  int ZReceiveData(uint8_t* buffer, int limit);

  // --- Header positions (little-endian in header bytes 0..3) ---

  void ZStorePosition(uint32_t position);  // into the transmit header
  static uint32_t ZHeaderPosition(const uint8_t* header);

  // --- Shared state ---

  uint8_t* TransmitHeader() { return m_TxHeader; }
  const uint8_t* TransmitHeader() const { return m_TxHeader; }
  uint8_t* ReceiveHeader() { return m_RxHeader; }
  const uint8_t* ReceiveHeader() const { return m_RxHeader; }
  int ReceivedHeaderLength() const { return m_RxHeaderLength; }
  int ReceivedFrameType() const { return m_RxFrameType; }
  int ReceivedFrameKind() const { return m_RxFrameKind; }
  uint32_t ReceivedPosition() const { return m_RxPosition; }
  int ReceivedDataCount() const { return m_RxDataCount; }
  // The last header came with a CRC-32, and so do its subpackets.
  bool ReceivedCrc32() const { return m_RxCrc32; }

  int ReceiveTimeout() const { return m_ReceiveTimeout; }
  void SetReceiveTimeout(int tenths) { m_ReceiveTimeout = tenths; }
  bool UseVarHeaders() const { return m_UseVarHeaders; }
  void SetUseVarHeaders(bool on) { m_UseVarHeaders = on; }
  bool EscapeControls() const { return m_EscapeControls; }
  void SetEscapeControls(bool on) { m_EscapeControls = on; }
  // Zero-terminated.
  const char* AttentionString() const { return reinterpret_cast<const char*>(m_Attention); }
  void SetAttentionString(const uint8_t* text, std::size_t length);

 private:
  int ReceiveBinaryBody(uint8_t* header, int length, bool crc32);
  int ReceiveHexBody(uint8_t* header, int length);
  bool Write(const uint8_t* data, std::size_t length);
  // What waits for the line: the driver's count or what the rate says, the more of the two
  // (where the rate counts, the driver only when asked).
  int QueuedOnLine(bool askDriver);
  // The driver's count of what waits for the line, while it is believable.
  int DriverQueued();
  // Milliseconds until the line holds no more than `bytes` of what was written.
  int MsUntilQueuedAtMost(int bytes);
  // Whether the far end has started to speak; flow-control bytes are taken and dropped.
  bool Spoke(int waitMs);

  TBytePort& m_Port;
  std::vector<uint8_t> m_Out;
  std::vector<uint8_t> m_Stream;  // streamed data not yet handed to the line
  std::size_t m_StreamNext = 0;
  std::vector<std::size_t> m_Marks;       // ends in m_Out
  std::deque<std::size_t> m_StreamMarks;  // ends in m_Stream not yet written
  std::deque<uint64_t> m_PendingMarks;    // ends written (as Written() counts) not yet heard out
  TLineFlow m_Flow;
  TLineFlow::TClock::time_point m_LastWrite{};
  bool m_DriverIgnored = false;  // its count was seen stuck

  int m_ReceiveTimeout = 100;
  bool m_UseVarHeaders = false;
  bool m_EscapeControls = false;
  uint8_t m_TxHeader[kHeaderSize] = {};
  uint8_t m_RxHeader[kHeaderSize] = {};
  int m_RxHeaderLength = 0;
  int m_RxFrameType = 0;
  int m_RxFrameKind = 0;
  uint32_t m_RxPosition = 0;
  int m_RxDataCount = 0;
  bool m_RxCrc32 = false;
  static constexpr int kNoHeldHeader = -100;
  int m_HeldHeader = kNoHeldHeader;  // a header result to be read again
  uint8_t m_Attention[kAttentionLength + 2] = {};
  int m_StopRequest = 0;
  bool m_PortFailed = false;  // a read failed (not a time-out): the port is gone
  int m_Pushback = -1;        // a byte handed back by ZUnreadByte, or -1
  uint64_t m_BytesRead = 0;
};

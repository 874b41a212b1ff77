#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_port.h"
#include "zmodem/frame_policy.h"

// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected), as ZModem headers and data
// subpackets and the block fallback carry it. Running it over a unit and its two check
// bytes leaves 0 when the unit arrived intact.
uint16_t ZUpdateCrc16(uint16_t crc, uint8_t byte);
uint16_t ZCrc16(const uint8_t* data, std::size_t length, uint16_t crc = 0);
// The reflected CRC-32 (0xEDB88320, initial and final complement) of the ZCRC answer.
uint32_t ZCrc32(const uint8_t* data, std::size_t length);

// The ZModem engine of one download session: framing, escaping and CRCs over a byte port,
// a sender that delivers one memory buffer as one ZModem file, and a receiver that takes
// one file into a memory buffer. One object holds what the transfers of a session share:
// BlockLength, UseVarHeaders, EscapeControls and AttentionString carry over from one
// transfer to the next. Not thread-safe: one transfer at a time.
//
// Output is collected and handed to the port before every read and at the end of each
// entry point (ZSendBuffer, ZReceiveBuffer, ZDiscardByte, ZClosePort); the framing
// operations below leave their bytes collected until then or until ZFlush.
class TZModem {
 public:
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

  explicit TZModem(TBytePort& port);  // the engine state of one session; the port is not owned
  TZModem(const TZModem&) = delete;
  TZModem& operator=(const TZModem&) = delete;

  // --- Entry points of the request dialogue ---

  // One buffer as one ZModem file: 0 delivered (or skipped/refused by the receiver),
  // 1 failure. Reports progress on session channel 2.
  int ZSendBuffer(const uint8_t* data, uint32_t length, int hint);
  // One file into the buffer: the byte count (> 0), 0 (no file / empty), -1 (failure or
  // refused), 2 (a header wait timed out on the way). A file announced larger than the
  // capacity is refused; one that turns out larger is refused when it reaches the
  // capacity: nothing is ever stored past it.
  int ZReceiveBuffer(uint8_t* buffer, uint32_t capacity, int hint);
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
  bool PortFailed() const { return m_PortFailed; }
  // Hands `byte` back: the next ZReadByte returns it without waiting.
  void ZUnreadByte(uint8_t byte);
  // Bytes ZReadByte has taken from the port since the engine was made.
  uint64_t BytesRead() const { return m_BytesRead; }
  // Collected until the next read, entry point end or ZFlush.
  void ZWriteByte(uint8_t byte);
  void ZFlush();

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
  // `buffer` holds `limit` bytes. ZEndCRCE..ZEndCRCW with ReceivedDataCount() set, or
  // ERROR, TIMEOUT, ZCAN or another code.
  int ZReceiveData(uint8_t* buffer, int limit);

  // --- Header positions (little-endian in header bytes 0..3) ---

  void ZStorePosition(uint32_t position);  // into the transmit header
  static uint32_t ZHeaderPosition(const uint8_t* header);

  // --- Shared state ---

  const uint8_t* TransmitHeader() const { return m_TxHeader; }
  const uint8_t* ReceiveHeader() const { return m_RxHeader; }
  int ReceivedHeaderLength() const { return m_RxHeaderLength; }
  int ReceivedFrameType() const { return m_RxFrameType; }
  int ReceivedFrameKind() const { return m_RxFrameKind; }
  uint32_t ReceivedPosition() const { return m_RxPosition; }
  int ReceivedDataCount() const { return m_RxDataCount; }

  int ReceiveTimeout() const { return m_ReceiveTimeout; }
  void SetReceiveTimeout(int tenths) { m_ReceiveTimeout = tenths; }
  bool UseVarHeaders() const { return m_UseVarHeaders; }
  void SetUseVarHeaders(bool on) { m_UseVarHeaders = on; }
  bool EscapeControls() const { return m_EscapeControls; }
  void SetEscapeControls(bool on) { m_EscapeControls = on; }
  // Zero-terminated.
  const char* AttentionString() const { return reinterpret_cast<const char*>(m_Attention); }
  int BlockLength() const { return m_BlockLength; }
  int FrameWindow() const { return m_FrameWindow; }
  int LastHint() const { return m_Hint; }
  // Bytes the last ZReceiveBuffer stored, whatever its result said (2 hides the count).
  uint32_t LastReceiveCount() const { return static_cast<uint32_t>(m_OutPointer - m_OutBase); }

 private:
  // Sender steps.
  int ZSendFileInfo();
  int ZSendFile(const uint8_t* info, int infoLength);
  uint32_t ZFillBlock();
  int ZSendFileData();
  int ZGetInSync();
  // The receiver's answer: a header, with one short second look after a silence (only the
  // short look when `shortWait`).
  int ZWaitAnswer(bool shortWait);
  // Restarts the data at `position`, the first subpacket asking for a ZACK.
  void ZRewind(uint32_t position);
  void ZSendFinish();

  // Receiver steps.
  bool ZReceiveSession(uint32_t capacity);
  int ZTryInit();
  int ZReceiveFiles(uint32_t capacity);
  int ZReceiveFile(uint32_t capacity);
  int ZCheckFileInfo(const uint8_t* info, std::size_t infoLength, uint32_t capacity);
  bool ZStoreData(const uint8_t* data, uint32_t count, uint32_t capacity);
  // How the sender answered our ZFIN.
  enum TFinishAnswer { FinishConfirmed, FinishHeaderFollows, FinishUnanswered };
  TFinishAnswer ZFinishAck();
  bool SpendRetry();
  // After we ask the sender for something, what it is still streaming reads as garbage.
  void ExpectGarbage();
  bool InGarbageBudget() const { return m_BytesRead < m_GarbageUntil; }
  // ZReceiveHeader into the receive header, with a short wait inside the budget.
  int ZWaitHeader();

  // Block fallback.
  bool XReceiveName();
  bool XReceiveBlocks(uint32_t capacity);
  int XReceiveBlock(uint8_t* buffer, int tenths);

  int ReceiveBinaryBody(uint8_t* header, int length, bool crc32);
  int ReceiveHexBody(uint8_t* header, int length);

  TBytePort& m_Port;
  std::vector<uint8_t> m_Out;

  // Framing state.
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
  bool m_RxCrc32 = false;  // the last header came with a CRC-32, and so do its subpackets
  uint8_t m_Attention[kAttentionLength + 2] = {};
  int m_StopRequest = 0;
  int m_Hint = 0;
  bool m_PortFailed = false;  // a read failed (not a time-out): the port is gone
  int m_Pushback = -1;        // a byte handed back by ZUnreadByte, or -1
  uint64_t m_BytesRead = 0;

  // Sender state.
  const uint8_t* m_Source = nullptr;
  uint32_t m_SourceLength = 0;
  uint32_t m_ReadCursor = 0;
  bool m_EndOfData = false;
  uint8_t m_TxBuffer[kMaxSubpacket] = {};
  int m_BlockLength = kZBlockLength;
  int m_FrameWindow = kZFrameWindow;
  uint32_t m_TxPosition = 0;
  uint32_t m_SentCount = 0;
  uint32_t m_AckPosition = 0;
  uint32_t m_LastSyncPosition = 0;
  uint32_t m_HighWater = 0;  // the furthest position this file's data has reached
  int m_RepeatCount = 0;
  int m_FileAttempts = 0;

  // Receiver state.
  uint8_t* m_OutBase = nullptr;
  uint8_t* m_OutPointer = nullptr;
  int m_ReceiveResult = 0;
  uint8_t m_BlockBuffer[kMaxSubpacket] = {};
  int m_InitHeaderType = ZRINIT;
  int m_InfoLength = 0;     // bytes of the file-information subpacket
  int64_t m_Announced = 0;  // the size the sender announced
  uint32_t m_ReceivedBytes = 0;
  int m_Retries = 20;
  bool m_FileComplete = false;  // this call has taken a whole file (its ZEOF came)
  bool m_SenderCrc32 = false;   // this call's sender offered a file with a CRC-32 header
  uint64_t m_GarbageUntil = 0;  // BytesRead() up to which garbage is the sender's stream
  // Block fallback state.
  bool m_XFirstBlock = false;
  int m_XBlockLength = 128;
  uint32_t m_XRemaining = 0;
};

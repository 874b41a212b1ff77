#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/byte_port.h"

// ZModem as the box in the field speaks it, and nothing more: a sender that starts with ZFILE
// at once and gives up on a 10 s silence, a receiver that invites with ZRINIT, tolerates 20
// errors per file and falls back to XMODEM blocks after 15 unanswered invitations. One state
// for both directions, kept from one transfer to the next as the box keeps it.
class TStrictZModem {
 public:
  // Frame types.
  enum : int {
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
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
  };
  // Results below the frame types.
  enum : int { Error = -1, Timeout = -2, NoCarrier = -3, NoResponse = -4, EndOfBlocks = -10 };
  // ReceiveBuffer's result when the box's own fault broke the receive off (see THook).
  static constexpr int kInterrupted = -100;

  // Where the receiver is about to answer the tool's file; the box's faults act here.
  class THook {
   public:
    enum class TAction {
      Go,    // answer as usual (perhaps after a pause of the hook's own)
      End,   // answer with ZFIN instead and give up
      Stop,  // say nothing more and give up
    };
    virtual ~THook() = default;
    // `stored` is -1 when a ZFILE has come and its first ZRPOS is due, otherwise the number
    // of data subpackets stored since that ZRPOS.
    virtual TAction AtReceive(int stored) = 0;
  };

  explicit TStrictZModem(TBytePort& port) : m_Port(port) {}
  TStrictZModem(const TStrictZModem&) = delete;
  TStrictZModem& operator=(const TStrictZModem&) = delete;

  // Checked wherever the loops wait; true ends the transfer (the emulator is stopping).
  void SetStopCheck(std::function<bool()> stop) { m_StopCheck = std::move(stop); }

  // Sends `length` bytes as one file: 0 delivered (or skipped or refused by the receiver),
  // 1 failure.
  int SendBuffer(const uint8_t* data, uint32_t length);

  // Receives one file into `buffer`: the bytes stored, 0 when no file or an empty one came,
  // -1 on failure or a file larger than `capacity`, 2 when the file came but one header wait
  // on the way timed out; kInterrupted when the hook broke it off.
  int ReceiveBuffer(uint8_t* buffer, uint32_t capacity, THook* hook = nullptr);
  // Bytes the last ReceiveBuffer stored, whatever it returned.
  uint32_t LastCount() const { return m_Stored; }
  // Whether the last ReceiveBuffer took a file offer (ZFILE) at all.
  bool LastOffered() const { return m_Offered; }

  static uint16_t Crc16(const uint8_t* data, std::size_t length, uint16_t crc = 0);
  static uint32_t Crc32(const uint8_t* data, std::size_t length);

 private:
  static constexpr int kReceiveTimeout = 100;  // tenths of a second
  static constexpr int kGotCancel = 0x118;
  static constexpr int kEndCrcE = 0x168;
  static constexpr int kEndCrcG = 0x169;
  static constexpr int kEndCrcQ = 0x16A;
  static constexpr int kEndCrcW = 0x16B;

  bool Stopping() const { return m_StopCheck && m_StopCheck(); }

  // Port: one byte in with a time-out in tenths; bytes out are collected and leave before
  // every read, so the line sees the same bytes in the same order.
  int ReadByte(int tenths);
  void WriteRaw(uint8_t byte) { m_Out.push_back(byte); }
  void Flush();

  // Framing.
  void SendEscaped(uint8_t c);
  void SendHex(uint8_t c);
  void SendHexHeader(int type, const uint8_t* header);
  void SendBinaryHeader(int type, const uint8_t* header);
  void SendData(const uint8_t* data, std::size_t length, int end);
  void SendAttention();
  void StorePosition(uint32_t position);
  int ReadStripped();
  int ReadHexByte();
  int ReadEscaped();
  int ReceiveHeader(uint8_t* header);
  int ReceiveBinaryBody(uint8_t* header, int length);
  int ReceiveHexBody(uint8_t* header, int length);
  int ReceiveData(uint8_t* buffer, int limit);

  // Sender.
  int SendFile();
  int FillBlock();
  int SendFileData();
  int GetInSync();
  void SendFinish();

  // Receiver.
  int ReceiveSession(uint32_t capacity);
  int TryInit();
  int ReceiveFiles(uint32_t capacity);
  int ReceiveFile(uint32_t capacity);
  int CheckFileInfo(const uint8_t* info, uint32_t capacity);
  bool StoreData(const uint8_t* data, int count);
  void FinishAck();
  int XReceiveBlock(uint8_t* buffer, int tenths);
  bool XReceiveName();
  bool XReceiveBlocks();
  THook::TAction Hook(int stored);

  TBytePort& m_Port;
  std::function<bool()> m_StopCheck;
  std::vector<uint8_t> m_Out;

  // Shared state, kept for the whole run.
  bool m_UseVarHeaders = false;
  bool m_EscapeControls = false;
  uint8_t m_TxHeader[16] = {};
  uint8_t m_RxHeader[16] = {};
  int m_RxHeaderLength = 4;
  int m_RxFrameType = 0;
  int m_RxFrameKind = 0;
  uint32_t m_RxPosition = 0;
  int m_RxDataCount = 0;
  uint8_t m_Attention[33 + 1] = {};

  // Sender.
  const uint8_t* m_Source = nullptr;
  uint32_t m_Length = 0;
  uint32_t m_Cursor = 0;
  bool m_EndOfData = false;
  uint8_t m_TxBuffer[1024] = {};
  int m_BlockLength = 128;  // halved on repeated errors, never raised again
  static constexpr int kFrameWindow = 512;
  uint32_t m_TxPosition = 0;
  uint32_t m_SentCount = 0;
  uint32_t m_AckedPosition = 0;
  uint32_t m_LastSyncPosition = 0;
  int m_RepeatCount = 0;
  int m_ZFileAttempts = 0;

  // Receiver.
  uint8_t* m_OutStart = nullptr;
  uint32_t m_Capacity = 0;
  uint32_t m_Stored = 0;
  bool m_Offered = false;
  int m_ReceiveResult = 0;
  uint8_t m_Block[1024 + 1] = {};
  int m_InitHeaderType = ZRINIT;
  uint32_t m_ReceivedBytes = 0;
  int m_RetryAllowance = 20;
  THook* m_Hook = nullptr;
  int m_HookStored = -2;  // the last count the hook was told about in this file
  bool m_Interrupted = false;
  bool m_FirstBlock = false;  // XMODEM fallback: block 0 not yet taken
};

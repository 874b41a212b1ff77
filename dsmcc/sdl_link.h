#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_port.h"

// Results of the datagram link, shared by both directions.
enum : int {
  SdlOk = 0,
  SdlTimedOut = 272,   // no answer, header refused, write failure, or the message came short
  SdlCorrupted = 273,  // retries exhausted, six bad length headers, or too many stray bytes
  SdlOverflow = 274,   // the announced data do not fit the receiving buffer
  SdlEnded = 275,      // the peer stopped the transfer with END while this side was sending
};

// CRC-16/ARC (reflected 0x8005, initial value as given, no final xor). The link and the
// message layer store it high byte first.
uint16_t crc16(const uint8_t* data, std::size_t length, uint16_t crc);

// The bytes one message of `length` bytes puts on a clean line: the sender's length header,
// datagrams with their framing and END; the receiver's OK_TO_SEND and ACK around each.
struct TSdlLineBytes {
  uint64_t fromSender = 0;
  uint64_t fromReceiver = 0;
};
TSdlLineBytes SdlMessageLineBytes(uint32_t length);

// The stop-and-wait link the DSM-CC messages travel over: a 7-byte length header, then
// datagrams of up to 128 bytes, each acknowledged by the receiving side, which also paces
// the transfer with OK_TO_SEND. Both the tool and the box speak it.
class TSdlLink {
 public:
  static constexpr uint8_t OK_TO_SEND = 0x03;
  static constexpr uint8_t ACK = 0x0B;
  static constexpr uint8_t NAK = 0x0A;
  static constexpr uint8_t END = 0x07;

  static constexpr std::size_t kMaxDatagram = 128;
  static constexpr int kMaxRetries = 32;
  static constexpr int kHeaderAttempts = 5;
  static constexpr int kBadHeadersTolerated = 5;
  static constexpr int kMaxStrayBytes = 132;

  explicit TSdlLink(TBytePort& port) : m_Port(port) {}
  TSdlLink(const TSdlLink&) = delete;
  TSdlLink& operator=(const TSdlLink&) = delete;

  // Sends one message. `byteTimeout` (ms) bounds every wait for a control byte. Logs
  // "sdlTransmitData" and reports the bytes sent on progress channel 0.
  int sdlTransmitData(const uint8_t* data, uint32_t length, int byteTimeout);

  // Receives one message into `buffer`. `length` holds the capacity on entry and the number
  // of bytes stored on return (0 when the header phase failed). `headerTimeout` bounds the
  // wait for the length header, `byteTimeout` every later wait.
  int sdlReceiveData(uint8_t* buffer, uint32_t& length, int headerTimeout, int byteTimeout);

  // Whether the last sdlReceiveData accepted a length header: a failure after that means a
  // message came damaged, a failure before it that none came.
  bool HeaderAccepted() const { return m_HeaderAccepted; }

  TBytePort& Port() { return m_Port; }

 private:
  // One byte within `timeoutMs`; false on a time-out or a failed device.
  bool ReadByte(uint8_t& byte, int timeoutMs);
  bool WriteByte(uint8_t byte) { return m_Port.Write(&byte, 1); }
  // Reads and discards until the line has been quiet for `quietMs`, at most `limit` bytes.
  // Returns the number of bytes thrown away.
  int DrainUntilQuiet(int quietMs, int limit);
  int ReceiveHeader(uint32_t& announced, int headerTimeout, int byteTimeout);

  TBytePort& m_Port;
  bool m_HeaderAccepted = false;
  // Type, length, 128 payload bytes and the CRC: one frame in either direction.
  uint8_t m_Frame[2 + kMaxDatagram + 2] = {};
};

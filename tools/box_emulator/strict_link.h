#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_port.h"

// The datagram link as the box in the field speaks it, and nothing more: a length header
// gets one wait for its answer, a receiver reads fixed-size frames without resynchronising,
// and every failure is final. The strict box sends its requests and takes the tool's answers
// through it, so every recovery the tool needs from its peer shows.
class TStrictLink {
 public:
  static constexpr uint8_t OK_TO_SEND = 0x03;
  static constexpr uint8_t ACK = 0x0B;
  static constexpr uint8_t NAK = 0x0A;
  static constexpr uint8_t END = 0x07;

  enum : int {
    Ok = 0,
    TimedOut = 272,   // no answer, header not accepted, or the message came short
    Corrupted = 273,  // retries exhausted, six bad length headers, or too many stray bytes
    Overflow = 274,   // the message does not fit the buffer
    Ended = 275,      // the receiving side ended the message with END
    Interrupted = -1  // a fault of the box's own broke the receive off (see THook)
  };

  // Where the receiving side is about to write OK_TO_SEND; the box's faults act here.
  class THook {
   public:
    enum class TAction {
      Go,    // write OK_TO_SEND (perhaps after a pause of the hook's own)
      End,   // write END instead and give up, as a receiver that gives up does
      Stop,  // write nothing and give up
    };
    virtual ~THook() = default;
    // `stored` is -1 for the OK_TO_SEND that accepts the length header, otherwise the
    // number of datagrams stored so far (the OK_TO_SEND that asks for the next one).
    virtual TAction BeforeOkToSend(int stored) = 0;
  };

  explicit TStrictLink(TBytePort& port) : m_Port(port) {}
  TStrictLink(const TStrictLink&) = delete;
  TStrictLink& operator=(const TStrictLink&) = delete;

  // Length headers go out one byte at a time with this pause between bytes (0: one write).
  void SetHeaderGap(int ms) { m_HeaderGapMs = ms; }

  // Sends one message; `byteTimeout` (ms) bounds every wait for a control byte.
  int Transmit(const uint8_t* data, uint32_t length, int byteTimeout);

  // Receives one message. `length` holds the capacity on entry and the bytes stored on return
  // (0 when the header phase failed). `headerTimeout` bounds each wait for the length header,
  // `byteTimeout` every later wait.
  int Receive(uint8_t* buffer, uint32_t& length, int headerTimeout, int byteTimeout,
              THook* hook = nullptr);

  // Whether the last Receive accepted a length header.
  bool HeaderAccepted() const { return m_HeaderAccepted; }

  static uint16_t Crc16(const uint8_t* data, std::size_t length);

 private:
  static constexpr std::size_t kMaxDatagram = 128;

  bool ReadByte(uint8_t& byte, int timeoutMs) { return m_Port.Read(&byte, 1, timeoutMs) == 1; }
  void WriteByte(uint8_t byte) { (void)m_Port.Write(&byte, 1); }
  bool WriteHeader(const uint8_t* header);
  void WriteDatagram(const uint8_t* data, std::size_t length);

  TBytePort& m_Port;
  int m_HeaderGapMs = 0;
  bool m_HeaderAccepted = false;
  // Type, length, 128 payload bytes and the CRC: one frame in either direction. A short read
  // is checked against whatever the buffer still holds from before.
  uint8_t m_Frame[2 + kMaxDatagram + 2] = {};
};

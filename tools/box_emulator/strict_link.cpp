/*
 * Implements both directions of the datagram link in its strict form. Transmit offers a seven-byte
 * length header (type, a 32-bit big-endian length, a CRC) and then feeds datagrams of at most 128
 * bytes, one per OK_TO_SEND, moving on only at an ACK. Receive is a state machine: it checks the
 * header's CRC, asks the optional hook at every point where it would write OK_TO_SEND, and copies
 * checked datagrams into the caller's buffer. Both directions share m_Frame as their single frame
 * buffer and the same CRC.
 */
#include "tools/box_emulator/strict_link.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/byte_order.h"

namespace {

constexpr uint8_t kLengthHeaderType = 0x00;
constexpr uint8_t kDatagramType = 0x01;
// Transmit offers its length header at most this many times, and each offer gets one wait for its
// answer.
constexpr int kHeaderAttempts = 5;
// Receive answers the first five bad headers with NAK and the sixth with END.
constexpr int kBadHeadersBeforeEnd = 6;
// Counts waits or rejects without progress. An ACK when sending, or a stored datagram when
// receiving, resets it, so 33 failures in a row end the message.
constexpr int kMaxRetries = 32;
constexpr int kMaxStrayBytes = 132;

}  // namespace

uint16_t TStrictLink::Crc16(const uint8_t* data, std::size_t length) {
  // CRC-16/ARC, bit by bit; stored high byte first on the line.
  uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
  }
  return crc;
}

bool TStrictLink::WriteHeader(const uint8_t* header) {
  if (m_HeaderGapMs <= 0) return m_Port.Write(header, 7);
  for (int i = 0; i < 7; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_HeaderGapMs));
    if (!m_Port.Write(header + i, 1)) return false;
  }
  return true;
}

void TStrictLink::WriteDatagram(const uint8_t* data, std::size_t length) {
  m_Frame[0] = kDatagramType;
  // The length fits in one byte because datagrams never exceed 128 bytes. The CRC covers type,
  // length and payload.
  m_Frame[1] = static_cast<uint8_t>(length);
  std::memcpy(m_Frame + 2, data, length);
  const uint16_t crc = Crc16(m_Frame, length + 2);
  m_Frame[length + 2] = static_cast<uint8_t>(crc >> 8);
  m_Frame[length + 3] = static_cast<uint8_t>(crc);
  (void)m_Port.Write(m_Frame, length + 4);
}

int TStrictLink::Transmit(const uint8_t* data, uint32_t length, int byteTimeout) {
  m_Port.Purge();
  uint8_t header[7] = {kLengthHeaderType, static_cast<uint8_t>(length >> 24),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length)};
  // For example, a length of 300 gives bytes 00 00 00 01 2C, and the CRC over these five bytes
  // fills bytes 5 and 6.
  const uint16_t headerCrc = Crc16(header, 5);
  header[5] = static_cast<uint8_t>(headerCrc >> 8);
  header[6] = static_cast<uint8_t>(headerCrc);

  bool accepted = false;
  for (int attempt = 0; attempt < kHeaderAttempts && !accepted; ++attempt) {
    if (!WriteHeader(header)) return TimedOut;
    uint8_t answer = 0;
    // One wait: a receiver that says nothing has not taken the header.
    if (!ReadByte(answer, byteTimeout)) return TimedOut;
    // Any answer other than OK_TO_SEND, such as a NAK, sends the header again; a missing answer
    // ends the send at once.
    accepted = answer == OK_TO_SEND;
  }
  if (!accepted) return TimedOut;

  uint32_t at = 0;
  // For example, a 300-byte message goes as 128, 128 and 44 bytes. After the third ACK dgLen is 0,
  // so the next OK_TO_SEND is answered with END.
  uint32_t dgLen = std::min<uint32_t>(length, kMaxDatagram);
  int retries = 0;
  for (;;) {
    if (retries > kMaxRetries) return Corrupted;
    uint8_t control = 0;
    if (!ReadByte(control, byteTimeout)) {
      ++retries;
      continue;
    }
    switch (control) {
      case OK_TO_SEND:
        // An empty message sends no datagrams: the first OK_TO_SEND is already answered with END.
        if (dgLen == 0) {
          WriteByte(END);
          return Ok;
        }
        WriteDatagram(data + at, dgLen);
        // Each datagram sent counts as a retry until its ACK, so a receiver that keeps asking
        // without acknowledging ends the send as Corrupted.
        ++retries;
        break;
      case END:
        return Ended;
      case ACK:
        retries = 0;
        at += dgLen;
        dgLen = std::min<uint32_t>(length - at, kMaxDatagram);
        break;
      default:  // NAK or a stray byte: the same datagram goes at the next OK_TO_SEND
        ++retries;
        break;
    }
  }
}

int TStrictLink::Receive(uint8_t* buffer, uint32_t& length, int headerTimeout, int byteTimeout,
                         THook* hook) {
  const uint32_t capacity = length;
  length = 0;
  m_HeaderAccepted = false;
  m_Port.Purge();

  for (int bad = 1;; ++bad) {
    if (m_Port.Read(m_Frame, 7, headerTimeout) <= 0) return TimedOut;
    // The type byte is not looked at: the CRC decides.
    if (Crc16(m_Frame, 5) == GetBig16(m_Frame + 5)) break;
    if (bad == kBadHeadersBeforeEnd) {
      WriteByte(END);
      return Corrupted;
    }
    WriteByte(NAK);
  }
  // The announced length is only compared at the end: an END that arrives before that many bytes
  // have been stored turns an Ok into TimedOut.
  const uint32_t announced = GetBig32(m_Frame + 1);
  // Handles one OK_TO_SEND point. Go writes OK_TO_SEND, End writes END and Stop writes nothing;
  // only Go lets the receive continue.
  const auto act = [&](int stored) {
    const THook::TAction action =
        hook != nullptr ? hook->BeforeOkToSend(stored) : THook::TAction::Go;
    if (action == THook::TAction::End) WriteByte(END);
    if (action == THook::TAction::Go) WriteByte(OK_TO_SEND);
    return action == THook::TAction::Go;
  };
  // The -1 marks the header's point. If the hook refuses here, HeaderAccepted stays false.
  if (!act(-1)) return Interrupted;
  m_HeaderAccepted = true;

  enum { Ready, Length, Payload, Reject, Drain, Finish } state = Ready;
  uint32_t at = 0;
  int stored = 0;
  int retries = 0;
  int result = Ok;
  int drained = 0;
  uint8_t dgLen = 0;
  while (state != Finish) {
    switch (state) {
      case Ready: {
        // Every pass through Ready asks the hook again with the same stored count and writes
        // another OK_TO_SEND. This includes passes after a NAK, a time-out or a drain.
        if (!act(stored)) {
          length = at;
          return Interrupted;
        }
        uint8_t type = 0;
        if (!ReadByte(type, byteTimeout)) {
          if (retries > kMaxRetries) {
            result = TimedOut;
            state = Finish;
          } else {
            ++retries;
          }
        } else if (type == kDatagramType) {
          state = Length;
        } else if (type == END) {
          state = Finish;
        } else {
          if (retries > kMaxRetries) result = Corrupted;
          ++retries;
          drained = 0;
          // An unexpected type byte switches to Drain, which swallows bytes until one byte
          // time-out passes in silence and then asks again.
          state = Drain;
        }
        break;
      }
      case Length:
        if (!ReadByte(dgLen, byteTimeout)) {
          if (retries > kMaxRetries) {
            result = TimedOut;
            state = Finish;
          } else {
            ++retries;
          }
        } else if (dgLen > kMaxDatagram) {
          drained = 0;
          state = Drain;
        } else {
          state = Payload;
        }
        break;
      case Payload: {
        // Payload and CRC in one read; a short one is judged on what the frame holds.
        if (m_Port.Read(m_Frame + 2, dgLen + 2u, byteTimeout) <= 0) {
          if (retries > kMaxRetries) {
            result = TimedOut;
            state = Finish;
          } else {
            ++retries;
          }
          break;
        }
        // Type and length are put back in front so that the CRC is computed over the same bytes
        // the sender covered.
        m_Frame[0] = kDatagramType;
        m_Frame[1] = dgLen;
        if (Crc16(m_Frame, dgLen + 2u) != GetBig16(m_Frame + 2 + dgLen)) {
          state = Reject;
        } else if (dgLen > capacity - at) {
          result = Overflow;
          state = Finish;
        } else {
          std::memcpy(buffer + at, m_Frame + 2, dgLen);
          at += dgLen;
          ++stored;
          retries = 0;
          WriteByte(ACK);
          state = Ready;
        }
        break;
      }
      case Reject:
        if (retries > kMaxRetries) result = Corrupted;
        ++retries;
        WriteByte(NAK);
        state = Ready;
        break;
      case Drain: {
        uint8_t stray = 0;
        if (!ReadByte(stray, byteTimeout)) {
          ++retries;
          state = Ready;
        } else if (++drained > kMaxStrayBytes) {
          result = Corrupted;
          state = Finish;
        }
        break;
      }
      case Finish:
        break;
    }
  }
  length = at;
  // For example, a header announcing 300 bytes followed by END after 256 stored bytes returns
  // TimedOut, with length set to 256.
  if (result == Ok && at != announced) result = TimedOut;
  return result;
}

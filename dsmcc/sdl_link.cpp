#include "dsmcc/sdl_link.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "platform/byte_order.h"
#include "session/report.h"

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

constexpr std::size_t kLengthHeaderSize = 7;
constexpr uint8_t kLengthHeaderType = 0x00;
constexpr uint8_t kDatagramType = 0x01;
// After a bad length header the rest of a misaligned burst is thrown away before the NAK,
// so that the repeated header starts a fresh read. The sender waits only `byteTimeout` for
// the answer, so the quiet spell has to be clearly shorter than that.
constexpr int kHeaderQuietMs = 25;

}  // namespace

uint16_t crc16(const uint8_t* data, std::size_t length, uint16_t crc) {
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrc16Table[(crc ^ data[i]) & 0xFF];
  return crc;
}

TSdlLineBytes SdlMessageLineBytes(uint32_t length) {
  const uint64_t datagrams = (uint64_t{length} + TSdlLink::kMaxDatagram - 1) / TSdlLink::kMaxDatagram;
  TSdlLineBytes bytes;
  bytes.fromSender = kLengthHeaderSize + length + 4 * datagrams + 1;
  // OK_TO_SEND for the header, OK_TO_SEND and ACK for each datagram, OK_TO_SEND for the END.
  bytes.fromReceiver = 2 + 2 * datagrams;
  return bytes;
}

bool TSdlLink::ReadByte(uint8_t& byte, int timeoutMs) {
  return m_Port.Read(&byte, 1, timeoutMs) == 1;
}

int TSdlLink::DrainUntilQuiet(int quietMs, int limit) {
  int drained = 0;
  uint8_t byte;
  while (drained < limit && ReadByte(byte, quietMs)) ++drained;
  return drained;
}

int TSdlLink::sdlTransmitData(const uint8_t* data, uint32_t length, int byteTimeout) {
  // The port's purge lets what this side wrote last (the END of the previous message) leave
  // the line before it throws away what came in.
  m_Port.Purge();
  SessionLogLine("sdlTransmitData");

  uint8_t header[kLengthHeaderSize];
  header[0] = kLengthHeaderType;
  PutBig32(header + 1, length);
  PutBig16(header + 5, crc16(header, 5, 0));
  bool accepted = false;
  bool unanswered = false;
  for (int attempt = 0; attempt < kHeaderAttempts && !accepted; ++attempt) {
    if (!m_Port.Write(header, sizeof header)) return SdlTimedOut;
    // A receiver that lost a byte of the header waits out its own byte time-out before it
    // answers NAK: give its answer a second wait, then send the header again.
    uint8_t answer;
    if (!ReadByte(answer, byteTimeout) && !ReadByte(answer, byteTimeout)) {
      unanswered = true;
      continue;
    }
    accepted = answer == OK_TO_SEND;
  }
  if (!accepted) return SdlTimedOut;
  // A header that went unanswered is where a message fails without this side's second try.
  // When the message fails after all, that time-out started it: a box that answered late
  // took the headers sent again as noise, and what went wrong next only follows from it.
  const auto failed = [unanswered](int result) { return unanswered ? SdlTimedOut : result; };

  uint32_t position = 0;
  uint32_t dgLen = std::min<uint32_t>(length, kMaxDatagram);
  uint32_t sent = 0;
  int retries = 0;
  // An ACK counts only for a datagram on the line: a stray one (an OK_TO_SEND with one bit
  // flipped reads as ACK) must not skip data the receiver never got.
  bool outstanding = false;
  for (;;) {
    if (retries > kMaxRetries) return failed(SdlCorrupted);
    uint8_t control;
    if (!ReadByte(control, byteTimeout)) {
      ++retries;
      continue;
    }
    if (control == END) {
      // The receiver never ends a message it is still pacing: an OK_TO_SEND with one bit
      // flipped reads as END, and the receiver's next OK_TO_SEND follows within its byte
      // time-out. Only an END that the line does not contradict ends the transfer.
      if (!ReadByte(control, 2 * byteTimeout) || control != OK_TO_SEND) return failed(SdlEnded);
      ++retries;
      if (retries > kMaxRetries) return failed(SdlCorrupted);
    }
    switch (control) {
      case OK_TO_SEND:
        if (dgLen == 0) {
          // Every datagram has been acknowledged: the message is delivered, whatever becomes
          // of the END that closes it.
          (void)WriteByte(END);
          return SdlOk;
        }
        m_Frame[0] = kDatagramType;
        m_Frame[1] = static_cast<uint8_t>(dgLen);
        std::memcpy(m_Frame + 2, data + position, dgLen);
        PutBig16(m_Frame + 2 + dgLen, crc16(m_Frame, 2 + dgLen, 0));
        // A failed write shows up as a missing ACK, which the retry count handles.
        (void)m_Port.Write(m_Frame, 4 + dgLen);
        outstanding = true;
        ++retries;
        sent += dgLen;
        SessionSetProgress(0, static_cast<int32_t>(sent), static_cast<int32_t>(length));
        break;
      case ACK:
        if (!outstanding) {
          ++retries;
          break;
        }
        outstanding = false;
        retries = 0;
        position += dgLen;
        dgLen = std::min<uint32_t>(length - position, kMaxDatagram);
        break;
      default:  // NAK or noise: the same datagram goes again at the next OK_TO_SEND
        ++retries;
        break;
    }
  }
}

int TSdlLink::ReceiveHeader(uint32_t& announced, int headerTimeout, int byteTimeout) {
  using Clock = std::chrono::steady_clock;
  // Every header gets the whole header time-out, its later bytes included: a box that writes
  // it a byte at a time (a slow controller, an adapter's latency timer) is as good as one that
  // writes it at once. A header refused with NAK opens a new wait of its own.
  auto deadline = Clock::now() + std::chrono::milliseconds(headerTimeout);
  const auto left = [&] {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, headerTimeout));
  };
  for (int failures = 0;;) {
    const int wait = left();
    if (wait <= 0 || m_Port.Read(m_Frame, 1, wait) <= 0) return SdlTimedOut;
    // The rest follows byte by byte, each within the byte time-out of the one before; a quiet
    // line ends the attempt, so a header cut short on the line is answered no later than that.
    std::size_t got = 1;
    while (got < kLengthHeaderSize) {
      const int gap = std::min(byteTimeout, left());
      if (gap <= 0 || m_Port.Read(m_Frame + got, 1, gap) != 1) break;
      ++got;
    }
    if (got == kLengthHeaderSize && crc16(m_Frame, 5, 0) == GetBig16(m_Frame + 5)) {
      announced = GetBig32(m_Frame + 1);
      return SdlOk;
    }
    // A burst shorter than a header that does not start like one is no header: a peer
    // still pacing its last message (its END went missing) repeats OK_TO_SEND until it
    // gives up. Answering those with NAK would use up the bad headers this side tolerates
    // before the peer's next message could come; the wait for a header keeps its time limit
    // all the same. A header cut short goes again after the sender's own wait.
    if (got == 1 || (got < kLengthHeaderSize && m_Frame[0] != kLengthHeaderType)) continue;
    if (++failures > kBadHeadersTolerated) {
      WriteByte(END);
      return SdlCorrupted;
    }
    // After a whole header that failed its CRC, the rest of a misaligned burst is thrown away
    // first, so that the repeated header starts a fresh read; a short one has already been
    // followed by a quiet line.
    if (got == kLengthHeaderSize) DrainUntilQuiet(std::min(byteTimeout, kHeaderQuietMs), kMaxStrayBytes);
    WriteByte(NAK);
    deadline = Clock::now() + std::chrono::milliseconds(headerTimeout);
  }
}

int TSdlLink::sdlReceiveData(uint8_t* buffer, uint32_t& length, int headerTimeout,
                             int byteTimeout) {
  const uint32_t capacity = length;
  length = 0;
  m_HeaderAccepted = false;
  m_Port.Purge();

  uint32_t announced = 0;
  const int headerResult = ReceiveHeader(announced, headerTimeout, byteTimeout);
  if (headerResult != SdlOk) return headerResult;
  m_HeaderAccepted = true;
  WriteByte(OK_TO_SEND);

  enum { Ready, Length, Payload, Reject, Drain, Finish } state = Ready;
  uint32_t position = 0;
  uint32_t dgLen = 0;
  int retries = 0;
  int drained = 0;
  int result = SdlOk;
  while (state != Finish) {
    uint8_t byte;
    switch (state) {
      case Ready:
        WriteByte(OK_TO_SEND);
        if (!ReadByte(byte, byteTimeout)) {
          if (retries > kMaxRetries) {
            // Every announced byte arrived intact and only the closing END went missing: the
            // message is complete. Not so a message that announced nothing: seven zero bytes
            // (a break on a dead line reads as zeros) are a valid header for 0 bytes.
            if (position != announced || announced == 0) result = SdlTimedOut;
            state = Finish;
          } else {
            ++retries;
          }
        } else if (byte == kDatagramType) {
          state = Length;
        } else if (byte == END) {
          state = Finish;
        } else {
          if (retries > kMaxRetries) result = SdlCorrupted;
          ++retries;
          drained = 0;
          state = Drain;
        }
        break;
      case Length:
        if (!ReadByte(byte, byteTimeout)) {
          if (retries > kMaxRetries) {
            result = SdlTimedOut;
            state = Finish;
          } else {
            ++retries;
          }
        } else if (byte > kMaxDatagram) {
          drained = 0;
          state = Drain;
        } else {
          dgLen = byte;
          state = Payload;
        }
        break;
      case Payload: {
        const int got = m_Port.Read(m_Frame + 2, dgLen + 2, byteTimeout);
        if (got <= 0) {
          if (retries > kMaxRetries) {
            result = SdlTimedOut;
            state = Finish;
          } else {
            ++retries;
          }
          break;
        }
        m_Frame[0] = kDatagramType;
        m_Frame[1] = static_cast<uint8_t>(dgLen);
        // A short read is a damaged datagram: never compare against a previous frame's bytes.
        const bool intact = got == static_cast<int>(dgLen + 2) &&
                            crc16(m_Frame, 2 + dgLen, 0) == GetBig16(m_Frame + 2 + dgLen);
        if (!intact) {
          state = Reject;
        } else if (dgLen > capacity - position) {
          result = SdlOverflow;
          state = Finish;
        } else {
          if (dgLen > 0) std::memcpy(buffer + position, m_Frame + 2, dgLen);
          retries = 0;
          WriteByte(ACK);
          position += dgLen;
          state = Ready;
        }
        break;
      }
      case Reject:
        // A datagram that comes intact after a NAK repairs the message; only a run of
        // failures beyond the retry limit marks it corrupted.
        if (retries > kMaxRetries) result = SdlCorrupted;
        ++retries;
        WriteByte(NAK);
        state = Ready;
        break;
      case Drain:
        if (!ReadByte(byte, byteTimeout)) {
          ++retries;
          state = Ready;
        } else if (++drained > kMaxStrayBytes) {
          result = SdlCorrupted;
          state = Finish;
        }
        break;
      case Finish:
        break;
    }
  }
  length = position;
  // A message that stops short is a time-out, unless a more precise failure was found.
  if (result == SdlOk && position != announced) result = SdlTimedOut;
  return result;
}

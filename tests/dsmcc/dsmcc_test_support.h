#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsmcc/sdl_link.h"
#include "platform/scripted_port.h"
#include "session/brevant.h"
#include "session/dispatcher.h"
#include "session/log_ring.h"

// A session registered as the current one, run on the test thread, so that what the
// engines log and report on the progress channels can be read back.
class TRecordingSession {
 public:
  TRecordingSession() : m_Session(TSessionContext{&m_Dispatcher, nullptr, &m_Log}) {
    SetCurrentSession(&m_Session);
  }
  ~TRecordingSession() { SetCurrentSession(nullptr); }

  std::vector<std::string> Lines() {
    m_Dispatcher.RunPending();
    m_Log.Drain([this](std::string_view line) { m_Lines.emplace_back(line); });
    return m_Lines;
  }
  bool Logged(const std::string& line) {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  TSDLProgress_t Progress(int channel) {
    TSDLProgress_t p[3];
    m_Session.CopyProgress(p);
    return p[channel];
  }

 private:
  TQueueDispatcher m_Dispatcher;
  TLogRing m_Log;
  TBrevant m_Session;
  std::vector<std::string> m_Lines;
};

// Frames as the peer puts them on the line.
inline std::vector<uint8_t> LengthHeader(uint32_t length) {
  std::vector<uint8_t> h = {0x00, static_cast<uint8_t>(length >> 24),
                            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length)};
  const uint16_t crc = crc16(h.data(), h.size(), 0);
  h.push_back(static_cast<uint8_t>(crc >> 8));
  h.push_back(static_cast<uint8_t>(crc));
  return h;
}

inline std::vector<uint8_t> Datagram(const uint8_t* data, std::size_t length) {
  std::vector<uint8_t> d(length + 4);
  d[0] = 0x01;
  d[1] = static_cast<uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i) d[2 + i] = data[i];
  const uint16_t crc = crc16(d.data(), length + 2, 0);
  d[length + 2] = static_cast<uint8_t>(crc >> 8);
  d[length + 3] = static_cast<uint8_t>(crc);
  return d;
}

// Everything a sender puts on the line for `message` when nothing goes wrong, datagram
// by datagram, in the order they follow each other.
inline std::vector<std::vector<uint8_t>> Datagrams(const std::vector<uint8_t>& message) {
  std::vector<std::vector<uint8_t>> out;
  for (std::size_t at = 0; at < message.size(); at += 128) {
    out.push_back(Datagram(message.data() + at, std::min<std::size_t>(128, message.size() - at)));
  }
  return out;
}

// Feeds the answers of a peer that receives `message` without a fault: OK_TO_SEND for the
// header, then OK_TO_SEND / ACK around every datagram, and the last OK_TO_SEND.
inline void FeedCleanReceiver(TScriptedPort& port, std::size_t messageLength) {
  port.Feed({TSdlLink::OK_TO_SEND});
  for (std::size_t at = 0; at < messageLength; at += 128) {
    port.Feed({TSdlLink::OK_TO_SEND, TSdlLink::ACK});
  }
  port.Feed({TSdlLink::OK_TO_SEND});
}

// Feeds a peer that sends `message` without a fault: header, datagrams, END.
inline void FeedCleanSender(TScriptedPort& port, const std::vector<uint8_t>& message) {
  port.Feed(LengthHeader(static_cast<uint32_t>(message.size())));
  for (const auto& d : Datagrams(message)) port.Feed(d);
  port.Feed({TSdlLink::END});
}

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) {
  return b;
}
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline std::vector<uint8_t> Pattern(std::size_t length, uint8_t seed = 1) {
  std::vector<uint8_t> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

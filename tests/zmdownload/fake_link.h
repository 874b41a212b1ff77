#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "session/brevant.h"
#include "zmdownload/zmodem_link.h"

// The box's side of the dialogue without the ZModem engine: each receive hands over the
// next scripted packet (or result code), each send is recorded with its hint.
class TFakeBoxLink final : public TZModemLink {
 public:
  struct TPacket {
    int result;  // what ReceiveBuffer returns
    std::vector<uint8_t> bytes;
  };
  struct TSent {
    std::vector<uint8_t> bytes;
    int hint;
  };

  // A packet of `bytes` received in full.
  void Box(std::vector<uint8_t> bytes) {
    const int n = static_cast<int>(bytes.size());
    packets.push_back({n, std::move(bytes)});
  }
  // A receive that ends with `result` and no packet.
  void BoxResult(int result) { packets.push_back({result, {}}); }

  int ReceiveBuffer(uint8_t* buffer, uint32_t capacity, int hint) override {
    calls.push_back("receive");
    receiveHints.push_back(hint);
    capacities.push_back(capacity);
    if (packets.empty()) return -1;  // the box has nothing more to say
    const TPacket p = packets.front();
    packets.pop_front();
    if (!p.bytes.empty()) {
      std::memcpy(buffer, p.bytes.data(), std::min<std::size_t>(p.bytes.size(), capacity));
    }
    return p.result;
  }
  int SendBuffer(const uint8_t* data, uint32_t length, int hint) override {
    calls.push_back("send");
    sent.push_back({std::vector<uint8_t>(data, data + length), hint});
    if (onSend) onSend();
    if (sendResults.empty()) return 0;
    const int r = sendResults.front();
    sendResults.pop_front();
    return r;
  }
  bool DiscardByte() override {
    calls.push_back("discard");
    if (onDiscard) onDiscard();
    return wakeByte;
  }
  void ClosePort() override { calls.push_back("close"); }
  void SetStopRequest(int value) override {
    calls.push_back("stop=" + std::to_string(value));
    stopRequest = value;
  }

  std::deque<TPacket> packets;
  std::deque<int> sendResults;  // per send, 0 once exhausted
  std::function<void()> onSend;
  std::function<void()> onDiscard;
  bool wakeByte = true;  // false: the line fails instead of bringing the box's byte

  std::vector<std::string> calls;
  std::vector<TSent> sent;
  std::vector<int> receiveHints;
  std::vector<uint32_t> capacities;
  int stopRequest = 12345;
};

// A session that keeps its log lines, for checking what the dialogue reports.
class TLogSession final : public TBrevant {
 public:
  TLogSession() : TBrevant(TSessionContext{}) {}
  void LogLine(std::string_view line, int32_t) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

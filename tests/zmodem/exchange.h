#pragma once

// A request dialogue in miniature on the virtual-time line: side 0 plays the tool, side 1
// the box, and each step is one file from one side to the other, the roles changing from
// step to step the way the box's requests and the tool's answers alternate.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/zmodem/sim_line.h"
#include "tests/zmodem/zmodem_wire.h"
#include "zmodem/zmodem.h"

struct TExchangeStep {
  int from;  // the sending side
  TWire::Bytes data;
};

struct TStepOutcome {
  bool ran = false;     // the receiving side got to this step
  int sent = -99;       // ZSendBuffer's result
  int received = -99;   // ZReceiveBuffer's result
  TWire::Bytes buffer;  // what the receiver stored
};

struct TExchangeOutcome {
  std::vector<TStepOutcome> steps;
  int64_t ms = 0;  // virtual time the whole exchange took
  int faults = 0;  // faults the line applied
  bool deadlocked = false;

  // Every file arrived whole and both ends agree.
  bool Complete(const std::vector<TExchangeStep>& script) const {
    for (std::size_t i = 0; i < script.size(); ++i) {
      const TStepOutcome& s = steps[i];
      if (!s.ran || s.sent != 0 || s.received < 0) return false;
      if (s.received != 2 && s.received != static_cast<int>(script[i].data.size())) return false;
      if (s.buffer != script[i].data) return false;
    }
    return true;
  }
  // No receive reported success with bytes that differ from what was sent.
  std::string WrongAccepted(const std::vector<TExchangeStep>& script) const {
    for (std::size_t i = 0; i < script.size(); ++i) {
      const TStepOutcome& s = steps[i];
      if (s.ran && s.received > 0 && s.buffer != script[i].data) {
        return "step " + std::to_string(i) + " accepted " + std::to_string(s.buffer.size()) +
               " wrong bytes";
      }
    }
    return {};
  }
  std::string Describe() const {
    std::string out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!steps[i].ran) break;
      out += "[" + std::to_string(i) + ": sent " + std::to_string(steps[i].sent) + " received " +
             std::to_string(steps[i].received) + "] ";
    }
    return out + std::to_string(ms) + " ms";
  }
};

// Runs `script` over `line`; a side that fails a step stops there, as the dialogue would.
inline TExchangeOutcome RunExchange(TSimLine& line, const std::vector<TExchangeStep>& script,
                                    uint32_t capacity = 65536) {
  TExchangeOutcome o;
  o.steps.resize(script.size());
  auto play = [&](int side) {
    return [&, side](TBytePort& port) {
      TZModem z(port);
      std::vector<uint8_t> buffer(capacity);
      for (std::size_t i = 0; i < script.size(); ++i) {
        TStepOutcome& s = o.steps[i];
        if (script[i].from == side) {
          static const uint8_t kNothing = 0;
          const auto& d = script[i].data;
          s.sent = z.ZSendBuffer(d.empty() ? &kNothing : d.data(), uint32_t(d.size()), 10);
          if (s.sent != 0) return;
        } else {
          s.ran = true;
          s.received = z.ZReceiveBuffer(buffer.data(), capacity, 900);
          s.buffer.assign(buffer.begin(), buffer.begin() + z.LastReceiveCount());
          if (s.received < 0) return;
        }
      }
    };
  };
  line.Run(play(0), play(1));
  o.ms = line.Now();
  o.faults = line.FaultsApplied();
  o.deadlocked = line.Deadlocked();
  return o;
}

// Request 4 bytes, answer 14, query 4, answer 19, data request 4, answer `dataSize`, closing
// packet 4: the shape of a one-partition download.
inline std::vector<TExchangeStep> DownloadShapedScript(std::size_t dataSize) {
  return {
      {1, {3, 0, 0, 0}},          {0, TWire::Pattern(14, 1)}, {1, {7, 0, 0, 0}},
      {0, TWire::Pattern(19, 2)}, {1, {9, 1, 0, 0}},          {0, TWire::Pattern(dataSize, 3)},
      {1, {9, 0, 0, 0}},
  };
}

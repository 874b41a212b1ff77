#pragma once

// Plays the far end of a dialogue on a TScriptedPort: each of its answers is fed only once
// the engine has written everything the script expects before it, so an engine that
// waits too early reads a time-out and the dialogue visibly goes astray.

#include <functional>
#include <string>
#include <vector>

#include "platform/scripted_port.h"
#include "tests/zmodem/zmodem_wire.h"

class TScriptPeer {
 public:
  using Bytes = TWire::Bytes;

  // What the engine is expected to write next.
  TScriptPeer& Engine(const Bytes& bytes) {
    TWire::Append(m_Expected, bytes);
    return *this;
  }
  // What the peer answers once the engine has written all that was expected so far.
  TScriptPeer& Peer(const Bytes& bytes) {
    m_Answers.push_back({m_Expected.size(), bytes, false});
    return *this;
  }
  // A quiet line at that point: the engine's read in progress times out.
  TScriptPeer& Quiet() {
    m_Answers.push_back({m_Expected.size(), {}, true});
    return *this;
  }

  void Attach(TScriptedPort& port) {
    Deliver(port);
    port.OnWrite([this](TScriptedPort& p, const uint8_t*, std::size_t) { Deliver(p); });
  }

  const Bytes& Expected() const { return m_Expected; }
  // How many quiet points the script has: the waits an engine should sit out.
  int Quiets() const {
    int n = 0;
    for (const TAnswer& a : m_Answers) n += a.quiet ? 1 : 0;
    return n;
  }

 private:
  struct TAnswer {
    std::size_t after;
    Bytes bytes;
    bool quiet;
  };
  void Deliver(TScriptedPort& port) {
    while (m_Next < m_Answers.size() && m_Answers[m_Next].after <= port.Written().size()) {
      if (m_Answers[m_Next].quiet) {
        port.Silence();
      } else {
        port.Feed(m_Answers[m_Next].bytes);
      }
      ++m_Next;
    }
  }

  Bytes m_Expected;
  std::vector<TAnswer> m_Answers;
  std::size_t m_Next = 0;
};

// Records the reads that came back empty: each is a wait the engine sat out, of the
// length it asked for.
class TSilenceCounter final : public TBytePort {
 public:
  explicit TSilenceCounter(TScriptedPort& port) : m_Port(port) {}
  bool IsOpen() const override { return m_Port.IsOpen(); }
  bool Write(const void* data, std::size_t length) override { return m_Port.Write(data, length); }
  int Read(void* buffer, std::size_t wanted, int timeoutMs) override {
    const int n = m_Port.Read(buffer, wanted, timeoutMs);
    if (n == 0) silentWaits.push_back(timeoutMs);
    return n;
  }
  void Purge() override { m_Port.Purge(); }
  void Close() override { m_Port.Close(); }
  int OutputQueued() override { return m_Port.OutputQueued(); }
  int InputAvailable() override { return m_Port.InputAvailable(); }
  int Baud() const override { return m_Port.Baud(); }
  std::vector<int> silentWaits;  // milliseconds

 private:
  TScriptedPort& m_Port;
};

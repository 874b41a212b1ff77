#pragma once

#include <memory>

#include "zmdownload/zmodem_link.h"

class TBytePort;
class TZModem;

// The request dialogue's link over the real ZModem engine, which talks through `port`
// (not owned).
class TZModemEngineLink final : public TZModemLink {
 public:
  explicit TZModemEngineLink(TBytePort& port);
  ~TZModemEngineLink() override;

  int ReceiveBuffer(uint8_t* buffer, uint32_t capacity, int hint) override;
  int SendBuffer(const uint8_t* data, uint32_t length, int hint) override;
  bool DiscardByte() override;
  void ClosePort() override;
  void SetStopRequest(int value) override;

 private:
  std::unique_ptr<TZModem> m_Engine;
};

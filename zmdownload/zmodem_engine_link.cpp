/*
 * Implements the dialogue's link by forwarding each call unchanged to a TZModem engine that the
 * link creates over the port and owns, passing hints in and results back as the engine gives them.
 */
#include "zmdownload/zmodem_engine_link.h"

#include "zmodem/zmodem.h"

TZModemEngineLink::TZModemEngineLink(TBytePort& port) : m_Engine(std::make_unique<TZModem>(port)) {}

TZModemEngineLink::~TZModemEngineLink() = default;

int TZModemEngineLink::ReceiveBuffer(uint8_t* buffer, uint32_t capacity, int hint) {
  return m_Engine->ZReceiveBuffer(buffer, capacity, hint);
}

int TZModemEngineLink::SendBuffer(const uint8_t* data, uint32_t length, int hint) {
  return m_Engine->ZSendBuffer(data, length, hint);
}

bool TZModemEngineLink::DiscardByte() {
  return m_Engine->ZDiscardByte();
}

void TZModemEngineLink::ClosePort() {
  m_Engine->ZClosePort();
}

void TZModemEngineLink::SetStopRequest(int value) {
  m_Engine->SetStopRequest(value);
}

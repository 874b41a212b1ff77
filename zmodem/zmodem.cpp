/*
 * Gives the engine's CRC, naming, byte, header and data routines fixed results: CRCs return the
 * seed given or 0, every read or receipt returns ERROR, every write does nothing, ZSendBuffer
 * returns 1 and ZReceiveBuffer -1, so a caller always sees a failed transfer. Only ZClosePort
 * reaches the port.
 */
#include "zmodem/zmodem.h"

// The interface is settled; the transfers are being written. Until then every transfer
// reports failure so that nothing above can mistake this for a working engine.

uint16_t ZUpdateCrc16(uint16_t crc, uint8_t) {
  // The byte is ignored, so a running CRC keeps its starting value however many bytes pass.
  return crc;
}
uint16_t ZCrc16(const uint8_t*, std::size_t, uint16_t crc) {
  return crc;
}
uint32_t ZCrc32(const uint8_t*, std::size_t) {
  return 0;
}

// Every frame type gets nullptr, not a name.
const char* TZModem::FrameTypeName(int) {
  return nullptr;
}
TZModem::TZModem(TBytePort& port) : m_Port(port) {}
int TZModem::ZSendBuffer(const uint8_t*, uint32_t, int) {
  return 1;
}
int TZModem::ZReceiveBuffer(uint8_t*, uint32_t, int) {
  return -1;
}
void TZModem::ZDiscardByte() {}
void TZModem::ZClosePort() {
  m_Port.Close();
}
int TZModem::ZReadByte(int) {
  return ERROR;
}
void TZModem::ZWriteByte(uint8_t) {}
void TZModem::ZFlush() {}
void TZModem::ZSendEscaped(uint8_t) {}
void TZModem::ZSendHex(uint8_t) {}
void TZModem::ZSendHexHeader(int, int, const uint8_t*) {}
void TZModem::ZSendBinaryHeader(int, int, const uint8_t*) {}
void TZModem::ZSendData(const uint8_t*, int, uint8_t) {}
void TZModem::ZSendAttention() {}
int TZModem::ZReadEscaped() {
  return ERROR;
}
int TZModem::ZReadStripped() {
  return ERROR;
}
int TZModem::ZReadHexByte() {
  return ERROR;
}
int TZModem::ZReceiveHeader(uint8_t*) {
  return ERROR;
}
int TZModem::ZReceiveData(uint8_t*, int) {
  return ERROR;
}
void TZModem::ZStorePosition(uint32_t) {}
// Any header decodes to position 0, whatever its bytes.
uint32_t TZModem::ZHeaderPosition(const uint8_t*) {
  return 0;
}

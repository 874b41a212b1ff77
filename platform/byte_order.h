#pragma once

#include <cstdint>

// Big-endian numbers, as the DSM-CC wire, ".dl" files and the ".bin" method's header records
// carry them: high byte first.
inline uint32_t GetBig(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}
inline uint16_t GetBig16(const uint8_t* p) {
  return static_cast<uint16_t>(GetBig(p, 2));
}
inline uint32_t GetBig32(const uint8_t* p) {
  return GetBig(p, 4);
}

// Writes the low `bytes` bytes of `value`; returns the position after them.
inline uint8_t* PutBig(uint8_t* p, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<uint8_t>(value >> (8 * i));
  return p;
}
inline void PutBig16(uint8_t* p, uint16_t value) {
  PutBig(p, value, 2);
}
inline void PutBig32(uint8_t* p, uint32_t value) {
  PutBig(p, value, 4);
}

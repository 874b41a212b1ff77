#pragma once

// A second, plain writer of ZModem units for the tests: bitwise CRCs and direct escaping,
// so that expected wire bytes do not come from the engine under test. Its hex header and
// binary header agree with the fixed byte strings pinned in framing_test.cpp.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scripted_port.h"

struct TWire {
  using Bytes = std::vector<uint8_t>;

  static uint16_t Crc16(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
      crc ^= static_cast<uint16_t>(b << 8);
      for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : (crc << 1);
    }
    return crc;
  }

  static uint32_t Crc32(const uint8_t* data, std::size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < n; ++k) {
      crc ^= data[k];
      for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : (crc >> 1);
    }
    return ~crc;
  }

  static Bytes Pos(uint32_t p) {
    return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
  }

  static void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
  }

  static Bytes Escape(uint8_t c, bool escapeControls = false) {
    const bool mustEscape = c == 0x18 || c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93;
    if ((c & 0x60) == 0 && (mustEscape || escapeControls)) return {0x18, uint8_t(c ^ 0x40)};
    return {c};
  }

  static void Hex(Bytes& out, uint8_t c) {
    static const char digits[] = "0123456789abcdef";
    out.push_back(uint8_t(digits[c >> 4]));
    out.push_back(uint8_t(digits[c & 15]));
  }

  // Hex header as the engine and the box send it ('B', or 'b' for variable length).
  static Bytes HexHeader(int type, const Bytes& hdr, bool var = false) {
    Bytes out = {'*', '*', 0x18, uint8_t(var ? 'b' : 'B')};
    if (var) Hex(out, uint8_t(hdr.size()));
    Bytes covered = {uint8_t(type)};
    Append(covered, hdr);
    const uint16_t crc = Crc16(covered);
    for (uint8_t b : covered) Hex(out, b);
    Hex(out, uint8_t(crc >> 8));
    Hex(out, uint8_t(crc));
    out.push_back(0x0D);
    out.push_back(0x8A);
    if (type != 8 && type != 3) out.push_back(0x11);
    return out;
  }

  static Bytes BinHeader(int type, const Bytes& hdr, bool var = false, bool escCtl = false) {
    Bytes out = {'*', 0x18, uint8_t(var ? 'a' : 'A')};
    if (var) Append(out, Escape(uint8_t(hdr.size()), escCtl));
    Bytes covered = {uint8_t(type)};
    Append(covered, hdr);
    const uint16_t crc = Crc16(covered);
    for (uint8_t b : covered) Append(out, Escape(b, escCtl));
    Append(out, Escape(uint8_t(crc >> 8), escCtl));
    Append(out, Escape(uint8_t(crc), escCtl));
    return out;
  }

  static Bytes Subpacket(const Bytes& data, char end, bool escCtl = false) {
    Bytes out;
    for (uint8_t b : data) Append(out, Escape(b, escCtl));
    Bytes covered = data;
    covered.push_back(uint8_t(end));
    const uint16_t crc = Crc16(covered);
    out.push_back(0x18);
    out.push_back(uint8_t(end));
    Append(out, Escape(uint8_t(crc >> 8), escCtl));
    Append(out, Escape(uint8_t(crc), escCtl));
    if (end == 'k') out.push_back(0x11);
    return out;
  }

  // The kinds with a 32-bit CRC that a sender may use once the receiver offers CANFC32:
  // the check is the CRC-32 itself (complemented), low byte first, escaped like the rest.
  static Bytes WithCrc32(Bytes covered) {
    const uint32_t crc = Crc32(covered.data(), covered.size());
    for (int i = 0; i < 4; ++i) covered.push_back(uint8_t(crc >> (8 * i)));
    return covered;
  }

  // A 'C' header around type, header bytes and check bytes as given (a test may spoil them).
  static Bytes BinHeader32Of(const Bytes& unit) {
    Bytes out = {'*', 0x18, 'C'};
    for (uint8_t b : unit) Append(out, Escape(b));
    return out;
  }

  static Bytes BinHeader32(int type, const Bytes& hdr) {
    Bytes covered = {uint8_t(type)};
    Append(covered, hdr);
    return BinHeader32Of(WithCrc32(covered));
  }

  static Bytes Subpacket32(const Bytes& data, char end) {
    Bytes out;
    for (uint8_t b : data) Append(out, Escape(b));
    Bytes covered = data;
    covered.push_back(uint8_t(end));
    const Bytes checked = WithCrc32(covered);
    out.push_back(0x18);
    out.push_back(uint8_t(end));
    for (std::size_t i = covered.size(); i < checked.size(); ++i) Append(out, Escape(checked[i]));
    if (end == 'k') out.push_back(0x11);
    return out;
  }

  // The 128-byte file information the sender writes: the size in decimal, then zeros.
  static Bytes FileInfo(const std::string& text) {
    Bytes info(128, 0);
    for (std::size_t i = 0; i < text.size() && i < 128; ++i) info[i] = uint8_t(text[i]);
    return info;
  }

  static Bytes Slice(const Bytes& data, std::size_t from, std::size_t n) {
    return Bytes(data.begin() + long(from), data.begin() + long(from + n));
  }

  static Bytes Pattern(std::size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
      x = x * 1103515245u + 12345u;
      v = uint8_t(x >> 16);
    }
    return b;
  }

  static std::string Show(const Bytes& b, std::size_t from = 0, std::size_t n = 48) {
    std::string s;
    char t[4];
    for (std::size_t i = from; i < b.size() && i < from + n; ++i) {
      snprintf(t, sizeof t, "%02X ", b[i]);
      s += t;
    }
    return s;
  }

  // Where two streams part, for readable failures of long byte-exact comparisons.
  static std::string FirstDifference(const Bytes& got, const Bytes& want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "";
    const std::size_t from = i > 8 ? i - 8 : 0;
    return "streams differ at offset " + std::to_string(i) + " (got " + std::to_string(got.size()) +
           " bytes, want " + std::to_string(want.size()) + ")\n got:  " + Show(got, from) +
           "\n want: " + Show(want, from);
  }
};

// Wire bytes as expected, or the first place where they differ (a GoogleTest assertion).
#define EXPECT_WIRE(got, want) EXPECT_TRUE((got) == (want)) << TWire::FirstDifference(got, want)

#include "cli/json.h"

#include <cmath>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at `p` (with `left` bytes from there), 0 when it is none.
std::size_t Utf8Length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t n = 0;
  uint32_t cp = 0;
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so the two-byte range begins at
  // C2; lead bytes above F4 are refused as sequences.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n > left) return 0;
  // For example, C3 A9 gives cp 0xE9 and length 2, while C3 followed by 41 fails here because 41
  // is no continuation byte.
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // Overlong forms and UTF-16 surrogates are no UTF-8.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = Utf8Length(p + i, text.size() - i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

void TJsonObject::Key(std::string_view key) {
  if (!m_Members.empty()) m_Members += ',';
  m_Members += JsonString(key);
  m_Members += ':';
}

TJsonObject& TJsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  m_Members += JsonString(text);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, int64_t number) {
  Key(key);
  m_Members += std::to_string(number);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, uint64_t number) {
  Key(key);
  m_Members += std::to_string(number);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, double number) {
  Key(key);
  // JSON has no NaN or infinity, so those become null; finite values are written with three
  // decimals, so 2.5 becomes 2.500.
  if (!std::isfinite(number)) {
    m_Members += "null";
    return *this;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", number);
  m_Members += text;
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, bool value) {
  Key(key);
  m_Members += value ? "true" : "false";
  return *this;
}

TJsonObject& TJsonObject::AddNull(std::string_view key) {
  Key(key);
  m_Members += "null";
  return *this;
}

TJsonObject& TJsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  m_Members += json;
  return *this;
}

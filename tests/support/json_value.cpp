/*
 * A small recursive-descent JSON reader. TParser walks the text with one cursor, m_At; Value
 * dispatches on the first non-space character to object, array, string, literal or number,
 * recursing for members and items, and Whole accepts the result only when nothing but whitespace
 * follows it. The const index on TJsonValue returns a shared null value for a missing key, so
 * lookups can be chained without checks.
 */
#include "tests/support/json_value.h"

#include <cctype>
#include <cstdlib>

namespace {

class TParser {
 public:
  // Holds a reference, so the text must outlive the parser; ParseJson keeps it alive for the whole
  // parse.
  explicit TParser(const std::string& text) : m_Text(text) {}

  std::optional<TJsonValue> Whole() {
    std::optional<TJsonValue> v = Value();
    Space();
    // Trailing text fails the whole parse: for "1 2" Value reads 1, Space stops at '2', and the
    // cursor is short of the end.
    if (!v || m_At != m_Text.size()) return std::nullopt;
    return v;
  }

 private:
  void Space() {
    while (m_At < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_At]))) ++m_At;
  }
  // Skips whitespace before matching, so the punctuation checks in Value need no Space call of
  // their own.
  bool Take(char c) {
    Space();
    if (m_At < m_Text.size() && m_Text[m_At] == c) {
      ++m_At;
      return true;
    }
    return false;
  }
  // Matches the literal at the cursor without skipping whitespace, which Value has already done;
  // at the end of the text compare sees a shorter tail and the match fails.
  bool Word(const char* w) {
    const std::string word = w;
    if (m_Text.compare(m_At, word.size(), word) != 0) return false;
    m_At += word.size();
    return true;
  }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (m_At < m_Text.size()) {
      const char c = m_Text[m_At++];
      if (c == '"') return out;
      // Raw control characters inside a string are rejected.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_At >= m_Text.size()) return std::nullopt;
      const char e = m_Text[m_At++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (m_At + 4 > m_Text.size()) return std::nullopt;
          const unsigned long cp = std::strtoul(m_Text.substr(m_At, 4).c_str(), nullptr, 16);
          m_At += 4;
          // Enough for what the tool writes: the basic plane as UTF-8.
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<TJsonValue> Value() {
    Space();
    // Empty or all-whitespace input has no value.
    if (m_At >= m_Text.size()) return std::nullopt;
    TJsonValue v;
    const char c = m_Text[m_At];
    if (c == '{') {
      ++m_At;
      v.kind = TJsonValue::TKind::Object;
      if (Take('}')) return v;
      do {
        Space();
        const auto key = String();
        if (!key || !Take(':')) return std::nullopt;
        auto member = Value();
        if (!member) return std::nullopt;
        // A later duplicate key replaces an earlier one, since the member is assigned by key.
        v.members[*key] = std::move(*member);
      } while (Take(','));
      if (!Take('}')) return std::nullopt;
    } else if (c == '[') {
      ++m_At;
      v.kind = TJsonValue::TKind::Array;
      if (Take(']')) return v;
      do {
        auto item = Value();
        if (!item) return std::nullopt;
        v.items.push_back(std::move(*item));
      } while (Take(','));
      if (!Take(']')) return std::nullopt;
    } else if (c == '"') {
      auto s = String();
      if (!s) return std::nullopt;
      v.kind = TJsonValue::TKind::String;
      v.text = std::move(*s);
    } else if (Word("true")) {
      v.kind = TJsonValue::TKind::Bool;
      v.boolean = true;
    } else if (Word("false")) {
      v.kind = TJsonValue::TKind::Bool;
    } else if (Word("null")) {
      v.kind = TJsonValue::TKind::Null;
    } else {
      // Anything else must read as a number by strtod; if it consumes nothing the value fails.
      const char* start = m_Text.c_str() + m_At;
      char* end = nullptr;
      v.number = std::strtod(start, &end);
      if (end == start) return std::nullopt;
      v.kind = TJsonValue::TKind::Number;
      m_At += static_cast<std::size_t>(end - start);
    }
    return v;
  }

  const std::string& m_Text;
  std::size_t m_At = 0;
};

}  // namespace

const TJsonValue& TJsonValue::operator[](const std::string& key) const {
  // One shared null serves every missing key, so the returned reference stays valid after the
  // call.
  static const TJsonValue kNull;
  const auto it = members.find(key);
  return it == members.end() ? kNull : it->second;
}

std::optional<TJsonValue> ParseJson(const std::string& text) {
  return TParser(text).Whole();
}

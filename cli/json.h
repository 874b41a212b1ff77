#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One JSON object, written as one line: the machine-readable output of the command line.
// Texts are the tool's byte strings; bytes that are not UTF-8 come out as U+FFFD, so every
// line is valid JSON.
class TJsonObject {
 public:
  TJsonObject& Add(std::string_view key, std::string_view text);
  TJsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  TJsonObject& Add(std::string_view key, int64_t number);
  TJsonObject& Add(std::string_view key, int number) { return Add(key, int64_t{number}); }
  TJsonObject& Add(std::string_view key, uint64_t number);
  TJsonObject& Add(std::string_view key, double number);
  TJsonObject& Add(std::string_view key, bool value);
  TJsonObject& AddNull(std::string_view key);
  // A value written already (an object or an array of them).
  TJsonObject& AddRaw(std::string_view key, std::string_view json);

  // The object, "{...}".
  std::string Text() const { return "{" + m_Members + "}"; }

 private:
  void Key(std::string_view key);
  std::string m_Members;
};

// A JSON string literal of `text`, quotes included.
std::string JsonString(std::string_view text);

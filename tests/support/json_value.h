#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A JSON value as the tests read the command line's output: parsed strictly, so that a line
// that is no valid JSON fails the test rather than passing a substring search.
struct TJsonValue {
  enum class TKind { Null, Bool, Number, String, Array, Object } kind = TKind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<TJsonValue> items;
  std::map<std::string, TJsonValue> members;

  const TJsonValue& operator[](const std::string& key) const;
  bool Has(const std::string& key) const { return members.count(key) != 0; }
};

// The value of a whole text; nothing when the text is not exactly one JSON value.
std::optional<TJsonValue> ParseJson(const std::string& text);

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_rate.h"

// The bytes a download puts on the line, each way.
struct TLineBytes {
  uint64_t toBox = 0;
  uint64_t fromBox = 0;
  TLineBytes& operator+=(const TLineBytes& b) {
    toBox += b.toBox;
    fromBox += b.fromBox;
    return *this;
  }
};

// What a transfer method tells of an image without a box (brevant-cli --info): its table of
// the image, the checks the image passed, and the bytes a clean download puts on the line.
struct TImageFacts {
  struct TCell {
    std::string text;
    std::optional<int64_t> number;  // set when the cell is a number (then `text` spells it)
  };

  std::string method;                    // "DSM-CC download (.dl)"
  std::string tableName;                 // what a row is: "modules", "partitions"
  std::vector<std::string> columns;      // the table's column names
  std::vector<std::vector<TCell>> rows;  // one row per module or partition
  std::vector<std::string> checks;       // what the image was checked for, each passed
  std::vector<std::string> assumptions;  // what the estimate takes of the box
  uint64_t bytesToBox = 0;               // line bytes of a clean download, tool to box
  uint64_t bytesFromBox = 0;             // and box to tool
  std::string refusal;                   // why the image was refused; empty: it was not

  // The line's time for those bytes at `baud` (one direction at a time).
  double Seconds(int baud = kLineBaud) const {
    return static_cast<double>(bytesToBox + bytesFromBox) * kLineBitsPerByte / baud;
  }
  static TCell Number(int64_t n) { return {std::to_string(n), n}; }
  static TCell Text(std::string t) { return {std::move(t), std::nullopt}; }
};

#pragma once

// What the ZModem fuzz targets read from the fuzzer: the bytes on the line, where 0xFE
// stands for a pause (a read that times out) and 0xFE 0xFF for one 0xFE byte. Past the
// end every read times out, so each run ends.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/scripted_port.h"

inline void FeedLine(TScriptedPort& port, const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> run;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0xFE) {
      run.push_back(data[i]);
    } else if (i + 1 < size && data[i + 1] == 0xFF) {
      run.push_back(0xFE);
      ++i;
    } else {
      port.Feed(run);
      run.clear();
      port.Silence();
    }
  }
  port.Feed(run);
}

// The inverse, for corpus files made from recorded line bytes.
inline std::vector<uint8_t> LineToFuzzInput(const std::vector<uint8_t>& line) {
  std::vector<uint8_t> out;
  for (uint8_t b : line) {
    out.push_back(b);
    if (b == 0xFE) out.push_back(0xFF);
  }
  return out;
}

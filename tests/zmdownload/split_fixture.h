#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "zmdownload/image_split.h"

// Helpers shared by the split, dialogue and session tests.

// Image bytes that differ from partition to partition and from byte to byte, so a slice
// taken from the wrong place never matches.
inline std::vector<uint8_t> MakeImage(std::size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The partition header the box expects for partition `index` of `size` bytes, built here
// from the layout rather than by the encoder under test.
inline std::vector<uint8_t> ExpectedPartitionHeader(int index, uint32_t size) {
  const uint32_t load = 0x20000 + static_cast<uint32_t>(index) * 0x10000;
  return {0x22,
          static_cast<uint8_t>(index),
          0x00,
          static_cast<uint8_t>(size >> 16),
          static_cast<uint8_t>(size >> 8),
          static_cast<uint8_t>(size),
          static_cast<uint8_t>(load >> 16),
          static_cast<uint8_t>(load >> 8),
          static_cast<uint8_t>(load),
          0,
          0,
          0,
          0,
          static_cast<uint8_t>(size >> 8),
          static_cast<uint8_t>(size),
          0x00,
          0x01,
          0x00,
          0x00};
}

inline std::vector<uint8_t> ExpectedImageHeader(int count) {
  return {0x11, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, static_cast<uint8_t>(count),
          0x01, 'f',  0x00, 0x00, 0x00, 0x00};
}

// A split host that records what the session would have been told.
class TRecordingHost final : public TSplitHost {
 public:
  struct TProgress {
    int channel;
    int32_t pos, max;
    std::string title;
    bool operator==(const TProgress&) const = default;
  };
  void Fail(const std::string& text, TFailureKind kind) override {
    fails.push_back(text);
    kinds.push_back(kind);
  }
  void SetProgress(int channel, int32_t pos, int32_t max, const std::string& title) override {
    progress.push_back({channel, pos, max, title});
  }
  // Terminates once the split has reported `terminateAfter` progress steps.
  bool TerminateRequested() const override {
    return terminateAfter >= 0 && static_cast<int>(progress.size()) >= terminateAfter;
  }

  std::vector<std::string> fails;
  std::vector<TFailureKind> kinds;
  std::vector<TProgress> progress;
  int terminateAfter = -1;
};

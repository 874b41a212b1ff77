#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

// Log lines on their way from a worker to the main thread. Pushing copies the line into a
// fixed slot (no allocation, no wait beyond a short lock); when the main thread falls
// behind, the oldest lines give way and the next drain reports how many were lost.
class TLogRing {
 public:
  static constexpr std::size_t kLines = 4096;
  static constexpr std::size_t kLineLength = 240;

  void Push(std::string_view line);
  // Hands every waiting line to `sink` on the calling thread; returns how many.
  std::size_t Drain(const std::function<void(std::string_view)>& sink);

 private:
  struct TSlot {
    std::size_t length;
    char text[kLineLength];
  };
  std::mutex m_Mutex;
  std::array<TSlot, kLines> m_Slots{};
  std::size_t m_Head = 0;  // oldest line
  std::size_t m_Count = 0;
  std::size_t m_Dropped = 0;
};

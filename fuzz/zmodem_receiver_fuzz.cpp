// A whole receive against whatever the sender's side of the line says: the receiver keeps
// every byte inside the caller's buffer, reports what it stored, and ends once the line
// has nothing more to say (every read past the end is a time-out).

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/zmodem_fuzz_line.h"
#include "zmodem/zmodem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the capacity: 1024 (as the request dialogue asks) when it is
  // 0, otherwise 1 to 255 bytes. The rest is the line.
  const uint32_t capacity = data[0] == 0 ? 1024 : data[0];
  TScriptedPort port;
  FeedLine(port, data + 1, size - 1);
  TZModem z(port);
  // Exactly the capacity: a byte stored past it is a heap overflow the sanitizer reports.
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  const int result = z.ZReceiveBuffer(buffer.get(), capacity, 900);
  const uint32_t stored = z.LastReceiveCount();
  if (stored > capacity) std::abort();
  if (result != -1 && result != 0 && result != 2 && result != static_cast<int>(stored)) {
    std::abort();
  }
  return 0;
}

// Whatever the line brings: the link stores nothing beyond the receiving buffer and ends
// every call with a result, as receiver and as sender.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsmcc/sdl_link.h"
#include "platform/scripted_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the capacity; a guard after it must stay untouched.
  const std::size_t capacity = size > 0 ? data[0] * 2u : 0;
  {
    TScriptedPort port;
    for (std::size_t i = 1; i < size; ++i) {
      if (data[i] == 0xFE) {
        port.Silence();
      } else {
        port.Feed({data[i]});
      }
    }
    TSdlLink link(port);
    uint8_t buffer[512 + 16];
    std::memset(buffer, 0xA5, sizeof buffer);
    uint32_t length = static_cast<uint32_t>(capacity);
    (void)link.sdlReceiveData(buffer, length, 100, 100);
    if (length > capacity) std::abort();
    for (std::size_t i = capacity; i < sizeof buffer; ++i) {
      if (buffer[i] != 0xA5) std::abort();
    }
  }
  {
    TScriptedPort port;
    port.Feed(data, size);
    TSdlLink link(port);
    static const uint8_t message[300] = {1, 2, 3};
    (void)link.sdlTransmitData(message, size > 0 ? data[0] + 45u : 0u, 100);
  }
  return 0;
}

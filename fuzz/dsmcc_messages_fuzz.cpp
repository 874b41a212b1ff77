// Messages from the box: the decoders read only what the buffer holds, whatever the
// lengths and counts inside say.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsmcc/dsmcc_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the engine sees them: in the full message buffer, zero beyond the message. Only the
  // bytes the input wrote are cleared again, so a run does not cost a 128 KB fill.
  static std::vector<uint8_t> full(kMessageBufferSize);
  const std::size_t n = std::min(size, full.size());
  std::memcpy(full.data(), data, n);
  TInfoRequest_t info;
  TDataRequest_t request;
  (void)dsmccDecodeInfoRequest(info, full.data(), full.size());
  (void)dsmccDecodeDataRequest(request, full.data(), full.size());
  std::fill(full.begin(), full.begin() + static_cast<long>(n), 0);
  // ... and in a buffer of exactly their own size.
  std::vector<uint8_t> exact(data, data + size);
  (void)dsmccDecodeInfoRequest(info, exact.data(), exact.size());
  (void)dsmccDecodeDataRequest(request, exact.data(), exact.size());
  return 0;
}

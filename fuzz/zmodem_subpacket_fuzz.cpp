// Whatever the line brings, a data subpacket is taken into a buffer of exactly its limit
// and never beyond: 1024 bytes for file data, 32 for an attention string.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/zmodem_fuzz_line.h"
#include "zmodem/zmodem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte: bit 0 the attention limit (32) instead of file data (1024), bit 1
  // escaped controls. The rest is the line.
  const int limit = (data[0] & 1) != 0 ? TZModem::kAttentionLength : TZModem::kMaxSubpacket;
  TScriptedPort port;
  FeedLine(port, data + 1, size - 1);
  TZModem z(port);
  z.SetEscapeControls((data[0] & 2) != 0);
  // Exactly the limit: one byte more written is a heap overflow the sanitizer reports.
  auto buffer = std::make_unique<uint8_t[]>(static_cast<std::size_t>(limit));
  while (port.Pending() > 0) {
    const int end = z.ZReceiveData(buffer.get(), limit);
    if (end >= TZModem::ZEndCRCE && end <= TZModem::ZEndCRCW) {
      if (z.ReceivedDataCount() < 0 || z.ReceivedDataCount() > limit) std::abort();
    } else if (end != TZModem::ERROR && end != TZModem::TIMEOUT && end != TZModem::ZCAN) {
      std::abort();
    }
  }
  return 0;
}

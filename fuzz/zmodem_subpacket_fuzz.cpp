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
  // escaped controls, bit 2 subpackets with a CRC-32 (behind a 'C' header). The rest is
  // the line.
  const int limit = (data[0] & 1) != 0 ? TZModem::kAttentionLength : TZModem::kMaxSubpacket;
  const bool crc32 = (data[0] & 4) != 0;
  TScriptedPort port;
  // ZDATA at 0 in a 'C' header: the subpackets behind it carry a CRC-32.
  if (crc32) port.Feed({0x2A, 0x18, 0x43, 0x0A, 0x00, 0x00, 0x00, 0x00, 0xBC, 0xEF, 0x92, 0x8C});
  FeedLine(port, data + 1, size - 1);
  TZModem z(port);
  if (crc32) {
    uint8_t header[TZModem::kHeaderSize];
    if (z.ZReceiveHeader(header) != TZModem::ZDATA) std::abort();
  }
  // Only now: the header's control bytes go unescaped.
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

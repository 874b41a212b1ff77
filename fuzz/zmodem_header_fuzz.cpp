// Whatever the line brings, the header search and the byte readers return one of their
// results, fill no more than the 16 header bytes and leave the bytes past the received
// length zero.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/zmodem_fuzz_line.h"
#include "zmodem/zmodem.h"

namespace {

bool IsResult(int c) {
  return (c >= 0 && c <= 0xFF) || c == TZModem::ERROR || c == TZModem::TIMEOUT ||
         c == TZModem::NORESPONSE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte: bit 0 variable headers already in use, bit 1 escaped controls, bit 2
  // the readers take turns with the header search. The rest is the line.
  TScriptedPort port;
  FeedLine(port, data + 1, size - 1);
  TZModem z(port);
  z.SetUseVarHeaders((data[0] & 1) != 0);
  z.SetEscapeControls((data[0] & 2) != 0);
  const bool mixed = (data[0] & 4) != 0;
  auto header = std::make_unique<uint8_t[]>(TZModem::kHeaderSize);
  for (int turn = 0; port.Pending() > 0; ++turn) {
    int c = 0;
    switch (mixed ? turn % 4 : 0) {
      case 0: {
        c = z.ZReceiveHeader(header.get());
        // A subpacket end inside a binary header ends it with that code; callers take it
        // as garbage.
        if (!IsResult(c) && c != TZModem::ZCAN &&
            !(c >= TZModem::ZEndCRCE && c <= TZModem::ZEndCRCW)) {
          std::abort();
        }
        const int length = z.ReceivedHeaderLength();
        if (length < 0 || length > TZModem::kHeaderSize) std::abort();
        // A decoded header (ZCAN may also be a cancel sequence, which decodes nothing).
        if (c >= 0 && c <= 0xFF && c != TZModem::ZCAN) {
          for (int i = length; i < TZModem::kHeaderSize; ++i) {
            if (header[i] != 0) std::abort();
          }
          if (z.ReceivedPosition() != TZModem::ZHeaderPosition(header.get())) std::abort();
        }
        break;
      }
      case 1:
        c = z.ZReadHexByte();
        if (!IsResult(c)) std::abort();
        break;
      case 2:
        c = z.ZReadStripped();
        if (!IsResult(c) || c > 0x7F) std::abort();
        break;
      case 3:
        c = z.ZReadEscaped();
        if (!IsResult(c) && c != TZModem::ZGotCancel &&
            !(c >= TZModem::ZEndCRCE && c <= TZModem::ZEndCRCW)) {
          std::abort();
        }
        break;
    }
  }
  return 0;
}

#include "dsmcc/dsmcc_failures.h"

#include <cstdio>

#include "dsmcc/dsmcc_messages.h"
#include "dsmcc/sdl_link.h"

namespace {

struct TCodeRow {
  int32_t code;
  const char* text;  // after "dsmcc XXXX: "
  TFailureKind kind;
};

// Every code that can end a download. 87 (no hardware descriptor) is only a warning.
const TCodeRow kCodes[] = {
    {DsmccBadProtocol, "", TFailureKind::Protocol},
    {DsmccBadType, "", TFailureKind::Protocol},
    {DsmccBadAdaptation, "", TFailureKind::Protocol},
    {DsmccInvalidRequest, "Invalid software id", TFailureKind::WrongImage},
    {DsmccBadCrc, "", TFailureKind::LineFailed},
    {DsmccBlockSizeTooSmall, "Block size too small", TFailureKind::WrongImage},
    {DsmccBlockSizeTooLarge, "Block size too large", TFailureKind::WrongImage},
    {SdlTimedOut, "Download interrupted, timed out", TFailureKind::BoxSilent},
    {SdlCorrupted, "Download interrupted, corrupted", TFailureKind::LineFailed},
    {SdlOverflow, "", TFailureKind::Protocol},
    {SdlEnded, "", TFailureKind::Protocol},
};

}  // namespace

TFailure DsmccFailure(int32_t code) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<uint32_t>(code));
  TFailure failure{std::string("dsmcc ") + digits + ": ", TFailureKind::Unknown};
  for (const TCodeRow& row : kCodes) {
    if (row.code == code) {
      failure.text += row.text;
      failure.kind = row.kind;
      break;
    }
  }
  return failure;
}

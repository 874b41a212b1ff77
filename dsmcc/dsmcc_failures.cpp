/*
 * Turns a download failure code into the failure the session reports. A fixed table gives each
 * code a text and a kind, and DsmccFailure builds the lead from the code's hexadecimal value and
 * passes both to FailureOf.
 */
#include "dsmcc/dsmcc_failures.h"

#include <cstdio>

#include "dsmcc/dsmcc_messages.h"
#include "dsmcc/sdl_link.h"

namespace {

// Every code that can end a download. 87 (no hardware descriptor) is only a warning.
const TFailureRow kCodes[] = {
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
  char lead[24];
  // The code prints as four upper-case hex digits, zero-padded, so 88 gives "dsmcc 0058: ".
  std::snprintf(lead, sizeof lead, "dsmcc %04X: ", static_cast<uint32_t>(code));
  return FailureOf(kCodes, code, lead);
}

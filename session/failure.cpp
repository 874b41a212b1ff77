/*
 * Turns a method's failure code into report text and kind by searching the method's table, and
 * names each kind for machine-readable output.
 */
#include "session/failure.h"

// With duplicate codes the first row wins; a code absent from the table, or an empty table, gives
// the lead alone with kind Unknown.
TFailure FailureOf(std::span<const TFailureRow> table, int32_t code, std::string lead) {
  for (const TFailureRow& row : table) {
    if (row.code == code) return {lead + row.text, row.kind};
  }
  return {std::move(lead), TFailureKind::Unknown};
}

const char* FailureKindName(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::None:
      return "";
    case TFailureKind::PortOpen:
      return "port-open";
    case TFailureKind::LineFailed:
      return "line-failed";
    case TFailureKind::BoxSilent:
      return "box-silent";
    case TFailureKind::Protocol:
      return "protocol";
    case TFailureKind::WrongImage:
      return "wrong-image";
    case TFailureKind::ImageBroken:
      return "image-broken";
    case TFailureKind::WorkSpace:
      return "work-space";
    case TFailureKind::Aborted:
      return "aborted";
    case TFailureKind::Unsupported:
      return "unsupported";
    case TFailureKind::Internal:
      return "internal";
    case TFailureKind::Unknown:
      break;
  }
  // Reached by Unknown and by any value outside the enumeration.
  return "unknown";
}

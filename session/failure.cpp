#include "session/failure.h"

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
  return "unknown";
}

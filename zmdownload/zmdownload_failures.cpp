#include "zmdownload/zmdownload_failures.h"

#include <string>

#include "zmdownload/request_dialogue.h"

namespace {

struct TCodeRow {
  int32_t code;
  const char* text;  // after "z<code> :"
  TFailureKind kind;
};

// The dialogue produces 0, 2 and 5; 1 is its success and never reported.
const TCodeRow kCodes[] = {
    {ZdlUnspecifiedError, "Unspecified error", TFailureKind::Protocol},
    {ZdlNoError, "No error", TFailureKind::Unknown},
    {ZdlTimeOut, "Time out", TFailureKind::BoxSilent},
    {ZdlOutOfMemory, "Out of memory", TFailureKind::Internal},
    {ZdlConnectionLost, "Connection lost", TFailureKind::LineFailed},
    {ZdlServerError, "Server error", TFailureKind::WorkSpace},
    {ZdlPartitionError, "Partition error", TFailureKind::ImageBroken},
};

}  // namespace

TFailure ZdlFailure(int32_t code) {
  TFailure failure{"z" + std::to_string(code) + " :", TFailureKind::Unknown};
  for (const TCodeRow& row : kCodes) {
    if (row.code == code) {
      failure.text += row.text;
      failure.kind = row.kind;
      break;
    }
  }
  return failure;
}

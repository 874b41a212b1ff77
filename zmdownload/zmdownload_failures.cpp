/*
 * Turns a request dialogue result into the session's failure: a fixed table pairs each of its
 * seven codes with a text and a kind, and FailureOf looks the code up there.
 */
#include "zmdownload/zmdownload_failures.h"

#include <string>

#include "zmdownload/request_dialogue.h"

namespace {

// The dialogue produces 0, 2 and 5; 1 is its success and never reported.
const TFailureRow kCodes[] = {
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
  // For code 5 the prefix passed along is "z5 :".
  return FailureOf(kCodes, code, "z" + std::to_string(code) + " :");
}

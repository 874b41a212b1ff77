#pragma once

#include <cstdint>
#include <span>
#include <string>

// What kind of failure ended a download. The pages that follow a session (and scripts that
// read brevant-cli --json) act on the kind; the error text beside it stays the method's own
// words, which nothing reads for meaning.
enum class TFailureKind : uint8_t {
  None,         // no failure
  PortOpen,     // the port would not open
  LineFailed,   // the line damaged what crossed it, or went away
  BoxSilent,    // the box stopped answering
  Protocol,     // the box did not keep to the download's protocol
  WrongImage,   // the image and the box do not go together
  ImageBroken,  // the image could not be read or is no image of its method
  WorkSpace,    // a work file of the download could not be written or read
  Aborted,      // the user stopped the download
  Unsupported,  // no transfer method takes the file
  Internal,     // a fault of the tool itself
  Unknown,      // a code that no method's table knows
};

// The kind's name in machine-readable output: "port-open", "box-silent", ...; empty for None.
const char* FailureKindName(TFailureKind kind);

// A method's failure code as the session reports it.
struct TFailure {
  std::string text;
  TFailureKind kind = TFailureKind::Unknown;
};

// One row of a method's table of its failure codes.
struct TFailureRow {
  int32_t code;
  const char* text;  // after the method's lead ("dsmcc 0110: ", "z2 :")
  TFailureKind kind;
};

// `lead` followed by the text of `code`'s row, with the row's kind; a code without a row
// gets the lead alone and the kind Unknown.
TFailure FailureOf(std::span<const TFailureRow> table, int32_t code, std::string lead);

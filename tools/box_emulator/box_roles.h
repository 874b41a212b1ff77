#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_port.h"

class TTerminateSignal;

// What the emulator's main hands to the box role it runs.
struct TBoxContext {
  TBytePort& line;                // the box's end of the serial line to the tool
  std::vector<std::string> args;  // the role's own options, in command-line order
  std::string image;              // the image file the box expects to receive
  bool verbose = false;           // --verbose: describe each step on stderr
  // For the strict boxes:
  const TTerminateSignal* stop = nullptr;  // raised on SIGTERM and at --max-time
  std::function<bool()> toolGone;          // whether the tool has closed its end of the line
  std::function<void()> hangUp;            // closes the tool's end of the line
};

// Exit statuses shared by the roles.
enum : int {
  BoxAllMatched = 0,  // every byte the box received matched the image
  BoxFailed = 1,      // a protocol failure, a mismatch, or an error path run as asked
  BoxUsage = 2,       // bad options or an unreadable image
  BoxTimedOut = 3,    // --max-time ran out
};

// A box role: how the emulator plays the box of one transfer method, forgiving or as the box
// in the field (--strict). Each role's file registers itself under the box role that the
// table of transfer methods gives its method, so a new method's box is a new file here and
// nothing else.
struct TBoxRole {
  const char* name;  // the method's box role: "dl"
  bool strict;
  int (*run)(TBoxContext& box);
  void (*printOptions)();  // the role's own options, for --help; may be null
};

// One of these at namespace scope in a role's file registers the role at start-up.
struct TBoxRoleRegistration {
  explicit TBoxRoleRegistration(const TBoxRole& role);
};

// The role of that name and kind; null when none is built.
const TBoxRole* FindBoxRole(std::string_view name, bool strict);

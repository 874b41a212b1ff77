#pragma once

#include <functional>
#include <string>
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
  BoxAllMatched = 0,   // every byte the box received matched the image
  BoxFailed = 1,       // a protocol failure, a mismatch, or an error path run as asked
  BoxUsage = 2,        // bad options or an unreadable image
  BoxTimedOut = 3,     // --max-time ran out
};

// The ".dl" box: DownloadInfoRequest, then the module phase window by window.
int RunDlBox(TBoxContext& box);
// The ".bin" box: wake byte, first request, partition queries, each as one ZModem file.
int RunBinBox(TBoxContext& box);
// The same roles as the box in the field plays them, nothing forgiven (--strict).
int RunStrictDlBox(TBoxContext& box);
int RunStrictBinBox(TBoxContext& box);
// Prints the role's own options (for --help).
void PrintDlBoxOptions();
void PrintBinBoxOptions();

#pragma once

#include <string>
#include <vector>

#include "platform/byte_port.h"

// What the emulator's main hands to the box role it runs.
struct TBoxContext {
  TBytePort& line;                // the box's end of the serial line to the tool
  std::vector<std::string> args;  // the role's own options, in command-line order
  std::string image;              // the image file the box expects to receive
  bool verbose = false;           // --verbose: describe each step on stderr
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
// Prints the role's own options (for --help).
void PrintDlBoxOptions();
void PrintBinBoxOptions();

#pragma once

#include <optional>
#include <string>
#include <vector>

// What the command line asks of the window: `brevant [--simulate] [IMAGE]`.
struct TStartOptions {
  std::optional<std::string> file;  // preselected image; nothing starts by itself
  bool simulate = false;            // run the simulated download instead of the box's methods
  bool help = false;                // print the usage and end, without a window
  bool version = false;             // print the version and end, without a window
};

// What --help prints.
void PrintStartUsage();

// The arguments as the C runtime delivers them, after the window toolkit has taken its own,
// program name first: bytes, so that an image name in any encoding names its file. The first
// argument that is not an option is the image; further ones are ignored.
TStartOptions ParseStartArguments(const std::vector<std::string>& arguments);

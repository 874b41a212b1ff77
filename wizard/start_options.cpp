/*
 * Turns the window's command line into TStartOptions and prints the usage text for --help.
 */
#include "wizard/start_options.h"

#include <cstdio>

TStartOptions ParseStartArguments(const std::vector<std::string>& arguments) {
  TStartOptions options;
  // Index 0 is the program name. Flags are recognized in any position, and a repeated flag changes
  // nothing.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--simulate") {
      options.simulate = true;
    } else if (argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (!options.file) {
      options.file = argument;
    }
  }
  return options;
}

void PrintStartUsage() {
  // Writes fixed text to standard output, so its option list must be kept in step with the flags
  // ParseStartArguments accepts.
  std::printf(
      "usage: brevant [--simulate] [IMAGE]\n"
      "       brevant --help | --version\n"
      "\n"
      "Opens the Brevant Server window, a wizard that loads a new software image into a\n"
      "set-top box over a serial cable: choose the image (\".dl\" or \".bin\") and the port,\n"
      "unplug the box, connect the cable, and plug the box in again when the window asks.\n"
      "IMAGE is preselected on the first page; nothing starts by itself. The settings\n"
      "(last file, port, recent files, the devices behind Com 1: to Com 4:) are kept per\n"
      "user. brevant-cli does the same without a window.\n"
      "\n"
      "  --simulate  run the simulated download instead of the box's methods (no box\n"
      "              needed)\n"
      "  --help      show this text\n"
      "  --version   show the version\n");
}

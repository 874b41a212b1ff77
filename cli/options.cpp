#include "cli/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

TParseResult ParseOptions(int argc, char** argv, TCliOptions& o, std::string& error) {
  bool imageGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return TParseResult::Help;
    if (a == "--version") return TParseResult::Version;
    if (a == "-v") {
      o.verbose = true;
    } else if (a == "-q") {
      o.quiet = true;
    } else if (a == "--simulate") {
      o.simulate = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a == "-p" || a == "-d") {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return TParseResult::Usage;
      }
      const std::string value = argv[++i];
      if (a == "-d") {
        o.device = value;
      } else {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // Only COM1: to COM4: stand for a device; any other number could never open.
        if (value.empty() || *end != '\0' || n < 1 || n > 4) {
          error = "-p needs a port number from 1 to 4, not '" + value + "'";
          return TParseResult::Usage;
        }
        o.port = static_cast<int>(n);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return TParseResult::Usage;
    } else if (!imageGiven) {
      o.image = a;
      imageGiven = true;
    } else {
      error = "only one image can be downloaded at a time";
      return TParseResult::Usage;
    }
  }
  if (o.port && !o.device.empty()) {
    error = "-p and -d exclude each other";
    return TParseResult::Usage;
  }
  if (o.yes && !o.simulate) {
    error = "--yes answers the simulated download's question; use it with --simulate";
    return TParseResult::Usage;
  }
  if (o.verbose && o.quiet) {
    error = "-v and -q exclude each other";
    return TParseResult::Usage;
  }
  // An empty name given on purpose gets the welcome page's own answer later.
  if (!imageGiven) {
    error = "no image file given";
    return TParseResult::Usage;
  }
  return TParseResult::Run;
}

void PrintHelp() {
  std::printf(
      "usage: brevant-cli [-p N | -d PATH] [-v] [-q] [--simulate [--yes]] IMAGE\n"
      "\n"
      "Loads IMAGE into the set-top box on the serial line: a \".dl\" image as DSM-CC\n"
      "download messages, a \".bin\" image as ZModem files of 64 KB partitions.\n"
      "Unplug the box, connect the cable, start the download, then plug the box in.\n"
      "\n"
      "  -p N        use port COM N:, N from 1 to 4 (the device it stands for is kept\n"
      "              in the settings the window edits; default: the port used last,\n"
      "              else 1)\n"
      "  -d PATH     use this serial device directly\n"
      "  -v          print every log line (on standard error)\n"
      "  -q          print nothing but the result\n"
      "  --simulate  run the simulated download (no box needed)\n"
      "  --yes       answer the simulation's \"Connect..\" question with OK\n"
      "  --help      show this text\n"
      "  --version   show the version\n"
      "\n"
      "Exit status: 0 download OK; 1 download error (the error text is the last line on\n"
      "standard error); 2 usage error, unreadable file or unsupported suffix; 130 stopped\n"
      "by Ctrl-C or SIGTERM.\n");
}

/*
 * Turns the command line into TCliOptions in one pass over argv, then checks how the options
 * combine. Options may come in any order. --help and --version end the parse where they stand, so
 * an error in an earlier argument still wins over them. Each -p or -d adds a line name in the
 * order given, and the first bare argument is the image. The checks between options wait until the
 * loop ends, so --yes given before --simulate is accepted.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/serial_port.h"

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
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--info") {
      o.info = true;
    } else if (a == "-p" || a == "-d") {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return TParseResult::Usage;
      }
      // The next argument is consumed whatever it is, so '-p -v' takes '-v' as the port value and
      // refuses it.
      const std::string value = argv[++i];
      std::string line = value;
      if (a == "-p") {
        char* end = nullptr;
        // strtol must consume the whole value. '3' gives 3, while '3x' leaves end on 'x' and is
        // refused; '0' and '5' fall outside 1 to 4 and are refused too.
        const long n = std::strtol(value.c_str(), &end, 10);
        // Only COM1: to COM4: stand for a device; any other number could never open.
        if (value.empty() || *end != '\0' || n < 1 || n > 4) {
          error = "-p needs a port number from 1 to 4, not '" + value + "'";
          return TParseResult::Usage;
        }
        line = ComPortName(static_cast<int>(n));
      }
      // Two downloads on one line would take each other's bytes.
      if (std::find(o.lines.begin(), o.lines.end(), line) != o.lines.end()) {
        // The comparison is made on the final names, so a -p and a -d that come to the same name
        // are caught as well.
        error = line + " is named twice";
        return TParseResult::Usage;
      }
      o.lines.push_back(line);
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
  if (o.yes && !o.simulate) {
    error = "--yes answers the simulated download's question; use it with --simulate";
    return TParseResult::Usage;
  }
  // Repeated flags such as -v -v are accepted; only these contradicting pairs are refused.
  if (o.verbose && o.quiet) {
    error = "-v and -q exclude each other";
    return TParseResult::Usage;
  }
  // With --info not even the remembered port is used, so naming a line is an error rather than
  // something ignored.
  if (o.info && (!o.lines.empty() || o.simulate)) {
    error = "--info looks at the image alone; it takes no port and no --simulate";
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
  // kLineBaud fills the %d of the --info line. The text goes to standard output, so the help can
  // be piped.
  std::printf(
      "usage: brevant-cli [-p N | -d PATH]... [-v | -q] [--json] [--simulate [--yes]] IMAGE\n"
      "       brevant-cli --info [--json] IMAGE\n"
      "\n"
      "Loads IMAGE into the set-top box on the serial line: a \".dl\" image as DSM-CC\n"
      "download messages, a \".bin\" image as ZModem files of 64 KB partitions.\n"
      "Unplug the box, connect the cable, start the download, then plug the box in.\n"
      "Name several lines (-p or -d, repeated) to load the image into a box on each, all at\n"
      "once and each on its own: one box failing never disturbs the others.\n"
      "\n"
      "  -p N        a box on port COM N:, N from 1 to 4 (the device it stands for is kept\n"
      "              in the settings the window edits; default: the port used last,\n"
      "              else 1)\n"
      "  -d PATH     a box on this serial device\n"
      "  -v          print every log line (on standard error)\n"
      "  -q          print nothing but the result\n"
      "  --json      one JSON object per line on standard output for every state change,\n"
      "              progress (at most every 200 ms per box) and each box's end\n"
      "  --info      print what IMAGE holds and how long its download takes at %d baud,\n"
      "              without a box (with --json as one JSON object)\n"
      "  --simulate  run the simulated download (no box needed)\n"
      "  --yes       answer the simulation's \"Connect..\" question with OK\n"
      "  --help      show this text\n"
      "  --version   show the version\n"
      "\n"
      "Exit status: 0 download OK (every box); 1 download error (the error text is the\n"
      "last line on standard error; with several boxes: any box failed, the table at the\n"
      "end says which); 2 usage error, unreadable file or unsupported suffix; 130 stopped\n"
      "by Ctrl-C or SIGTERM (every download aborted, every port closed, every work file\n"
      "removed).\n",
      kLineBaud);
}

#pragma once

#include <string>
#include <vector>

struct TCliOptions {
  // -p N ("COM" + N + ":") and -d PATH, in the order given: one box on each line. None: the
  // port used last.
  std::vector<std::string> lines;
  bool verbose = false;   // -v: every log line
  bool quiet = false;     // -q: nothing but the result
  bool simulate = false;  // --simulate: the simulated download
  bool yes = false;       // --yes: answer the simulation's question with OK
  bool json = false;      // --json: one JSON object per line on standard output
  bool info = false;      // --info: what the image holds and what its download takes; no box
  std::string image;
};

enum class TParseResult { Run, Help, Version, Usage };

// On Usage, `error` says what is wrong.
TParseResult ParseOptions(int argc, char** argv, TCliOptions& options, std::string& error);
void PrintHelp();

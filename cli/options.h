#pragma once

#include <optional>
#include <string>

struct TCliOptions {
  std::optional<int> port;  // -p N: "COM" + N + ":"
  std::string device;       // -d PATH: the serial device itself
  bool verbose = false;     // -v: every log line
  bool quiet = false;       // -q: nothing but the result
  bool simulate = false;    // --simulate: the simulated download
  bool yes = false;         // --yes: answer the simulation's question with OK
  std::string image;
};

enum class TParseResult { Run, Help, Version, Usage };

// On Usage, `error` says what is wrong.
TParseResult ParseOptions(int argc, char** argv, TCliOptions& options, std::string& error);
void PrintHelp();

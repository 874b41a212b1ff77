#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

// One paced download for a benchmark: the box emulator with the given arguments, then
// brevant-cli on its pseudo-terminal, with settings of its own in `temp`.
struct TDownloadRun {
  TSubprocess box;
  TSubprocess cli;
  std::chrono::steady_clock::time_point cliStarted;
  std::chrono::steady_clock::time_point cliEnded;
};

// False, after printing why, when either program fails to start or the download fails.
bool RunDownload(const std::vector<std::string>& boxArgs, const std::string& image,
                 const TTempDir& temp, TDownloadRun& run);

// The download time against the time the line needs for every byte that crossed it in
// either direction (10 bits per byte), and the tool's CPU time and peak memory.
void PrintDownloadFigures(double seconds, unsigned long long toBox, unsigned long long toTool,
                          int baud, double goalRatio, const TSubprocess& cli);

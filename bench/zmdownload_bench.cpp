// A 64 KB ".bin" download end to end: brevant-cli against the box emulator's bin role over
// a line paced at 19200 baud. Prints the download time against the time the line needs for
// every byte that crossed it in either direction, and the tool's CPU time and peak memory.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/download_run.h"

namespace {

constexpr std::size_t kSize = 65536;
constexpr int kBaud = 19200;
constexpr double kGoalRatio = 1.03;

}  // namespace

int main() {
  TTempDir temp;
  const std::string image = temp.File("image.bin");
  {
    std::vector<char> data(kSize);
    uint32_t x = 4711;
    for (auto& v : data) {
      x = x * 1103515245u + 12345u;
      v = static_cast<char>(x >> 16);
    }
    std::ofstream(image, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
  }
  std::printf(".bin download, %zu bytes, paced at %d baud:\n", kSize, kBaud);
  TDownloadRun run;
  if (!RunDownload({"bin", "--baud", std::to_string(kBaud), "--stats"}, image, temp, run)) {
    return 1;
  }
  const auto stats = run.box.WaitForLine("LINE ", 1000);
  unsigned long long toBox = 0, toTool = 0;
  if (!stats ||
      std::sscanf(stats->c_str(), "LINE tool_to_box=%llu box_to_tool=%llu", &toBox, &toTool) != 2) {
    std::printf("  no line statistics from the box: %s\n", run.box.Stdout().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(run.cliEnded - run.cliStarted).count();
  PrintDownloadFigures(seconds, toBox, toTool, kBaud, kGoalRatio, run.cli);
  return 0;
}

// A 64 KB ".dl" download end to end: brevant-cli against the box emulator's dl role over a
// line paced at 19200 baud. Prints the download time against the time the line needs for
// every byte that crossed it in either direction, and the tool's CPU time and peak memory.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSize = 65536;
constexpr int kBaud = 19200;
constexpr double kGoalRatio = 1.03;

}  // namespace

int main() {
  TTempDir temp;
  const std::string image = temp.File("image.dl");
  if (!WriteFileBytes(image, BuildDlImage(DlImageWithModules({kSize})))) {
    std::printf("  cannot write the image\n");
    return 1;
  }
  std::filesystem::create_directories(temp.File("config"));

  std::printf(".dl download, one module of %u bytes, paced at %d baud:\n", kSize, kBaud);
  TSubprocess box, cli;
  // The box asks again as soon as a request went unanswered (every 100 ms), so the tool
  // hardly waits for its first request.
  if (!box.Start({BuildTool("box-emulator"), "dl", "--baud", std::to_string(kBaud), "--stats",
                  "--repeat-ms", "0", image})) {
    std::printf("  cannot start the box emulator\n");
    return 1;
  }
  const auto ptyLine = box.WaitForLine("PTY ", 10000);
  if (!ptyLine) {
    std::printf("  the box emulator gave no line\n");
    return 1;
  }
  const auto start = Clock::now();
  if (!cli.Start({BuildTool("brevant-cli"), "-q", "-d", ptyLine->substr(4), image},
                 {"XDG_CONFIG_HOME=" + temp.File("config"), "HOME=" + temp.Path()})) {
    std::printf("  cannot start brevant-cli\n");
    return 1;
  }
  const auto cliStatus = cli.Wait(300000);
  // The whole run of the tool: its start-up and the wait for the box's first request too.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto boxStatus = box.Wait(30000);
  const auto stats = box.WaitForLine("LINE ", 1000);
  if (cliStatus != 0 || boxStatus != 0 || !stats) {
    std::printf("  download failed: brevant-cli %d, box %d\n%s%s", cliStatus.value_or(-1),
                boxStatus.value_or(-1), cli.Stderr().c_str(), box.Stdout().c_str());
    return 1;
  }
  unsigned long long toBox = 0, toTool = 0;
  if (std::sscanf(stats->c_str(), "LINE tool_to_box=%llu box_to_tool=%llu", &toBox, &toTool) != 2) {
    std::printf("  unreadable line statistics: %s\n", stats->c_str());
    return 1;
  }
  const double lineSeconds = static_cast<double>(toBox + toTool) * 10.0 / kBaud;
  const double ratio = seconds / lineSeconds;
  std::printf(
      "  %.3f s for %llu line bytes (%llu to the box, %llu to the tool; line time %.3f s)"
      ": ratio %.4f (goal <= %.2f) %s\n",
      seconds, toBox + toTool, toBox, toTool, lineSeconds, ratio, kGoalRatio,
      ratio <= kGoalRatio ? "met" : "MISSED");
  std::printf("  brevant-cli: CPU %.3f s, peak memory %ld KB\n", cli.CpuSeconds(), cli.PeakRssKb());
  return 0;
}

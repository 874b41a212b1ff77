// A 64 KB ".dl" download end to end: brevant-cli against the box emulator's dl role over a
// line paced at 19200 baud. Prints the download time, from the moment the tool answers the
// box's first request until the tool has ended, against the time the line needs for every
// byte that crossed it in either direction meanwhile, and the tool's CPU time and memory.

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
  // The box repeats its first request without a pause until the tool has started; that wait
  // is not measured.
  if (!box.Start({BuildTool("box-emulator"), "dl", "--baud", std::to_string(kBaud), "--repeat-ms",
                  "0", image})) {
    std::printf("  cannot start the box emulator\n");
    return 1;
  }
  const auto ptyLine = box.WaitForLine("PTY ", 10000);
  if (!ptyLine) {
    std::printf("  the box emulator gave no line\n");
    return 1;
  }
  if (!cli.Start({BuildTool("brevant-cli"), "-q", "-d", ptyLine->substr(4), image},
                 {"XDG_CONFIG_HOME=" + temp.File("config"), "HOME=" + temp.Path()})) {
    std::printf("  cannot start brevant-cli\n");
    return 1;
  }
  const auto cliStatus = cli.Wait(300000);
  const double end = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  const auto boxStatus = box.Wait(30000);
  // The box says when the tool took its first request and what the line carried since; the
  // tool's start-up and the wait for that request are not part of the download.
  const auto timing = box.WaitForLine("dl timing: ", 1000);
  if (cliStatus != 0 || boxStatus != 0 || !timing) {
    std::printf("  download failed: brevant-cli %d, box %d\n%s%s", cliStatus.value_or(-1),
                boxStatus.value_or(-1), cli.Stderr().c_str(), box.Stdout().c_str());
    return 1;
  }
  double answered = 0;
  unsigned long long toBox = 0, toTool = 0;
  if (std::sscanf(timing->c_str(), "dl timing: answered_at=%lf to_box=%llu to_tool=%llu", &answered,
                  &toBox, &toTool) != 3) {
    std::printf("  unreadable timing: %s\n", timing->c_str());
    return 1;
  }
  const double seconds = end - answered;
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

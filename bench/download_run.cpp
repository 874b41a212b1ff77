/*
 * Starts the box emulator, reads its pseudo-terminal path and runs brevant-cli against it with its
 * own config directory, timing the CLI. It also prints how close the measured download time came
 * to the pure line time.
 */
#include "bench/download_run.h"

#include <cstdio>
#include <filesystem>

bool RunDownload(const std::vector<std::string>& boxArgs, const std::string& image,
                 const TTempDir& temp, TDownloadRun& run) {
  // XDG_CONFIG_HOME points here, so the directory must exist before the CLI starts.
  std::filesystem::create_directories(temp.File("config"));
  std::vector<std::string> argv = {BuildTool("box-emulator")};
  argv.insert(argv.end(), boxArgs.begin(), boxArgs.end());
  argv.push_back(image);
  if (!run.box.Start(argv)) {
    std::printf("  cannot start the box emulator\n");
    return false;
  }
  const auto ptyLine = run.box.WaitForLine("PTY ", 10000);
  if (!ptyLine) {
    std::printf("  the box emulator gave no line\n");
    return false;
  }
  run.cliStarted = std::chrono::steady_clock::now();
  // substr(4) strips the "PTY " prefix, which leaves the device path.
  if (!run.cli.Start({BuildTool("brevant-cli"), "-q", "-d", ptyLine->substr(4), image},
                     {"XDG_CONFIG_HOME=" + temp.File("config"), "HOME=" + temp.Path()})) {
    std::printf("  cannot start brevant-cli\n");
    return false;
  }
  // The CLI gets 300 s and the box 30 s more. A wait without a status is printed as -1.
  const auto cliStatus = run.cli.Wait(300000);
  run.cliEnded = std::chrono::steady_clock::now();
  const auto boxStatus = run.box.Wait(30000);
  if (cliStatus != 0 || boxStatus != 0) {
    std::printf("  download failed: brevant-cli %d, box %d\n%s%s", cliStatus.value_or(-1),
                boxStatus.value_or(-1), run.cli.Stderr().c_str(), run.box.Stdout().c_str());
    return false;
  }
  return true;
}

void PrintDownloadFigures(double seconds, unsigned long long toBox, unsigned long long toTool,
                          int baud, double goalRatio, const TSubprocess& cli) {
  // For example, 1920 bytes at 19200 baud take 1 s, so a 1.02 s download has a ratio of 1.02.
  const double lineSeconds = static_cast<double>(toBox + toTool) * 10.0 / baud;
  const double ratio = seconds / lineSeconds;
  std::printf(
      "  %.3f s for %llu line bytes (%llu to the box, %llu to the tool; line time %.3f s)"
      ": ratio %.4f (goal <= %.2f) %s\n",
      seconds, toBox + toTool, toBox, toTool, lineSeconds, ratio, goalRatio,
      ratio <= goalRatio ? "met" : "MISSED");
  std::printf("  brevant-cli: CPU %.3f s, peak memory %ld KB\n", cli.CpuSeconds(), cli.PeakRssKb());
}

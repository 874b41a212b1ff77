// A 64 KB ".dl" download end to end: brevant-cli against the box emulator's dl role over a
// line paced at 19200 baud. Prints the download time, from the moment the tool answers the
// box's first request until the tool has ended, against the time the line needs for every
// byte that crossed it in either direction meanwhile, and the tool's CPU time and memory.

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/download_run.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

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
  std::printf(".dl download, one module of %u bytes, paced at %d baud:\n", kSize, kBaud);
  // The box repeats its first request without a pause until the tool has started; that wait
  // is not measured.
  TDownloadRun run;
  if (!RunDownload({"dl", "--baud", std::to_string(kBaud), "--repeat-ms", "0"}, image, temp, run)) {
    return 1;
  }
  // The box says when the tool took its first request and what the line carried since; the
  // tool's start-up and the wait for that request are not part of the download.
  const auto timing = run.box.WaitForLine("dl timing: ", 1000);
  double answered = 0;
  unsigned long long toBox = 0, toTool = 0;
  if (!timing || std::sscanf(timing->c_str(), "dl timing: answered_at=%lf to_box=%llu to_tool=%llu",
                             &answered, &toBox, &toTool) != 3) {
    std::printf("  no timing from the box: %s\n", run.box.Stdout().c_str());
    return 1;
  }
  const double end = std::chrono::duration<double>(run.cliEnded.time_since_epoch()).count();
  PrintDownloadFigures(end - answered, toBox, toTool, kBaud, kGoalRatio, run.cli);
  return 0;
}

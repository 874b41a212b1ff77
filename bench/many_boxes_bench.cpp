// Many boxes from one command: brevant-cli with a box emulator on each of several lines.
//  - 8 boxes at once, each line paced at 19200 baud: each download's time against the time
//    of the same download alone in the same run (goal: at least 0.98 of the solo speed for
//    every box: the line is the limit, not the PC), the command's CPU time per MB of image
//    sent and its peak memory. For both methods.
//  - 32 boxes at once on unpaced lines: every download succeeds.
// A download's time runs from the moment its box was first heard (its state event
// "Downloading...") to its end event, both from the --json stream.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

constexpr int kBaud = 19200;
constexpr double kGoal = 0.98;

struct TRun {
  bool ok = false;
  std::vector<double> seconds;  // per box, in the order of the lines
  double cpu = 0;
  long peakKb = 0;
};

TRun RunBoxes(const std::string& role, const std::string& image, int count, int baud,
              const TTempDir& temp) {
  TRun run;
  std::vector<std::unique_ptr<TSubprocess>> boxes;
  std::vector<std::string> argv = {BuildTool("brevant-cli"), "--json"};
  for (int i = 0; i < count; ++i) {
    auto box = std::make_unique<TSubprocess>();
    std::vector<std::string> b = {role};
    if (baud > 0) {
      b.push_back("--baud");
      b.push_back(std::to_string(baud));
    }
    b.push_back(image);
    const auto pty = StartBoxEmulator(*box, b);
    if (!pty) return run;
    argv.push_back("-d");
    argv.push_back(*pty);
    boxes.push_back(std::move(box));
  }
  argv.push_back(image);
  TSubprocess cli;
  if (!cli.Start(argv, {"XDG_CONFIG_HOME=" + temp.File("config")})) return run;
  const auto status = cli.Wait(900000);
  run.cpu = cli.CpuSeconds();
  run.peakKb = cli.PeakRssKb();
  int matched = 0;
  for (auto& box : boxes) matched += box->Wait(30000) == 0 ? 1 : 0;
  std::map<std::string, std::pair<double, double>> times;  // device: downloading at, end at
  std::istringstream lines(cli.Stdout());
  for (std::string line; std::getline(lines, line);) {
    const auto e = ParseJson(line);
    if (!e) continue;
    auto& t = times[(*e)["device"].text];
    if ((*e)["event"].text == "state" && (*e)["state"].number == 3)
      t.first = (*e)["seconds"].number;
    if ((*e)["event"].text == "end") t.second = (*e)["seconds"].number;
  }
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto& t = times[argv[3 + 2 * i]];
    run.seconds.push_back(t.second - t.first);
  }
  const bool timed =
      std::all_of(run.seconds.begin(), run.seconds.end(), [](double s) { return s > 0; });
  run.ok = status == 0 && matched == count && timed;
  if (!run.ok) {
    std::printf("  failed: brevant-cli %d, %d of %d boxes matched%s\n%s", status.value_or(-1),
                matched, count, timed ? "" : ", a download without its times",
                cli.Stderr().c_str());
  }
  return run;
}

bool Paced(const std::string& role, const std::string& image, double megabytes,
           const TTempDir& temp) {
  std::printf("%s, %.3f MB, %d baud:\n", role.c_str(), megabytes, kBaud);
  const TRun solo = RunBoxes(role, image, 1, kBaud, temp);
  if (!solo.ok) return false;
  std::printf("  1 box alone: %.2f s\n", solo.seconds[0]);
  const TRun many = RunBoxes(role, image, 8, kBaud, temp);
  if (!many.ok) return false;
  double worst = 1e9;
  std::printf("  8 boxes at once, solo time over each box's time:");
  for (double s : many.seconds) {
    const double ratio = solo.seconds[0] / s;
    worst = std::min(worst, ratio);
    std::printf(" %.3f", ratio);
  }
  std::printf("\n  worst %.3f (goal >= %.2f) %s\n", worst, kGoal,
              worst >= kGoal ? "met" : "MISSED");
  std::printf("  CPU %.3f s for %.2f MB sent: %.3f s per MB; peak memory %ld KB\n", many.cpu,
              8 * megabytes, many.cpu / (8 * megabytes), many.peakKb);
  return worst >= kGoal;
}

}  // namespace

int main() {
  TTempDir temp;
  constexpr uint32_t kSize = 65536;
  const std::string dl = temp.File("image.dl");
  const std::string bin = temp.File("image.bin");
  std::vector<uint8_t> bytes(kSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
  if (!WriteFileBytes(dl, BuildDlImage(DlImageWithModules({kSize}))) ||
      !WriteFileBytes(bin, bytes)) {
    std::printf("  cannot write the images\n");
    return 1;
  }
  const double mb = kSize / 1e6;
  bool ok = Paced("dl", dl, mb, temp);
  ok = Paced("bin", bin, mb, temp) && ok;

  std::printf("32 boxes at once, unpaced lines:\n");
  for (const auto& [role, image] :
       {std::pair{std::string("dl"), dl}, std::pair{std::string("bin"), bin}}) {
    const TRun many = RunBoxes(role, image, 32, 0, temp);
    std::printf("  %s: %s, CPU %.3f s, peak memory %ld KB\n", role.c_str(),
                many.ok ? "all 32 succeeded" : "FAILED", many.cpu, many.peakKb);
    ok = ok && many.ok;
  }
  return ok ? 0 : 1;
}

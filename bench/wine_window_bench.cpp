// The Windows window against the Windows command line, both under Wine, in the same run: a
// 64 KB download of each method over a line paced at 19200 baud, timed by the box from the
// tool's first answer until the box has checked the last byte, so that neither program's
// start counts. Prints both times, their ratio (goal: the window within 1 % of the command
// line) and each program's CPU time: the command line's whole run, the window's over the
// download and over its whole run (start, the wizard's pages, the download, closing).
//
// Run by bench/bench_windows.sh, which starts Wine and its X server for the Windows build.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/wine.h"
#include "tests/zmdownload/split_fixture.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

using namespace wine_test;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 19200;
constexpr uint32_t kSize = 65536;
constexpr double kGoalRatio = 1.01;

struct TMethod {
  const char* name;
  std::vector<std::string> box;  // the box emulator's arguments before the image
  const char* timing;            // the box's line that says when the tool first answered
};

struct TRun {
  double seconds = 0;
  double cpu = 0;          // the program's whole run
  double downloadCpu = 0;  // the window's, from the start of the download to its end
  bool ok = false;
};

// The CPU time a running process has used so far (user and system, from /proc).
double CpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state, then 10 more fields before utime and stime.
  for (int i = 0; i < 11 && fields >> field; ++i) {
  }
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string g_WinBuild;
std::string g_Prefix;

std::vector<std::string> WineEnv() {
  return {"WINEPREFIX=" + g_Prefix, "WINEDEBUG=-all", "LC_ALL=C.UTF-8"};
}

// The box on a pseudo-terminal that the prefix knows as COM5.
bool StartBox(TSubprocess& box, const TMethod& method, const std::string& image) {
  std::vector<std::string> args = method.box;
  args.push_back(image);
  const auto pty = StartBoxEmulator(box, args);
  if (!pty) {
    std::printf("  the box emulator gave no line: %s\n", box.Stderr().c_str());
    return false;
  }
  const std::filesystem::path link = std::filesystem::path(g_Prefix) / "dosdevices" / "com5";
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(*pty, link, ec);
  return !ec;
}

// The box's end, once it has checked the last byte, against when the tool first answered.
bool Time(TSubprocess& box, const TMethod& method, TRun& run) {
  const auto status = box.Wait(600000);
  const double end = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  double answered = 0;
  const auto line = box.WaitForLine(method.timing, 1000);
  if (status != 0 || !line ||
      std::sscanf(line->c_str() + std::string(method.timing).size(), " answered_at=%lf",
                  &answered) != 1) {
    std::printf("  the download failed: box %d\n%s%s", status.value_or(-1), box.Stdout().c_str(),
                box.Stderr().c_str());
    return false;
  }
  run.seconds = end - answered;
  return true;
}

TRun CommandLine(const TMethod& method, const std::string& image) {
  TRun run;
  TSubprocess box, cli;
  if (!StartBox(box, method, image)) return run;
  if (!cli.Start({Wine(), g_WinBuild + "/brevant-cli.exe", "-q", "-d", "COM5", WindowsPath(image)},
                 WineEnv())) {
    return run;
  }
  if (!Time(box, method, run)) return run;
  run.ok = cli.Wait(60000) == 0;
  run.cpu = cli.CpuSeconds();
  if (!run.ok) std::printf("  brevant-cli.exe failed: %s\n", cli.Stderr().c_str());
  return run;
}

TRun Window(const TMethod& method, const std::string& image) {
  TRun run;
  TWindowDriver driver;
  TSubprocess box, window;
  if (!driver.Start(g_WinBuild + "/tests/window-driver.exe", WineEnv()) ||
      driver.Do("serialcomm \\Device\\Serial5 COM5") != "ok" || !StartBox(box, method, image) ||
      !window.Start({Wine(), g_WinBuild + "/brevant.exe", WindowsPath(image)}, WineEnv()) ||
      driver.Do("window") == "timeout") {
    std::printf("  the window did not start\n");
    return run;
  }
  // The wizard's pages, as a user goes through them; the last Enter starts the download.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"key FilenameEdit Return", "ok"},
      {"wait-page pgPortConfig 10000", "pgPortConfig"},
      {"choose PortDevice1 COM5", "ok"},
      {"click PortConfigNextBn", "ok"},
      {"wait-page pgDisconnect 10000", "pgDisconnect"},
      {"key StartDownload Return", "ok"},
  };
  double cpuBefore = 0;
  for (const auto& [command, answer] : steps) {
    if (command == steps.back().first) cpuBefore = CpuSecondsOf(window.Pid());
    if (driver.Do(command) != answer) {
      std::printf("  the window did not follow: %s\n", command.c_str());
      return run;
    }
  }
  if (!Time(box, method, run)) return run;
  run.downloadCpu = CpuSecondsOf(window.Pid()) - cpuBefore;
  run.ok = driver.Do("wait-page pgOk 30000") == "pgOk" && driver.Do("close") == "ok" &&
           driver.Do("gone 15000") == "gone" && window.Wait(15000) == 0;
  run.cpu = window.CpuSeconds();
  if (!run.ok) std::printf("  the window did not end on its success page\n");
  return run;
}

}  // namespace

int main() {
  g_WinBuild = Env("BREVANT_WIN_BUILD_DIR");
  g_Prefix = Env("WINEPREFIX");
  if (g_WinBuild.empty() || g_Prefix.empty()) {
    std::printf("  run by bench/bench_windows.sh, which starts Wine for the Windows build\n");
    return 1;
  }
  TTempDir temp;
  const std::string dl = temp.File("image.dl");
  const std::string bin = temp.File("image.bin");
  const bool written = WriteFileBytes(dl, BuildDlImage(DlImageWithModules({kSize}))) &&
                       WriteFileBytes(bin, MakeImage(kSize, 4711));
  if (!written) {
    std::printf("  cannot write the images\n");
    return 1;
  }

  const TMethod methods[] = {
      // The box repeats its first request without a pause until the tool has started.
      {".dl", {"dl", "--baud", std::to_string(kBaud), "--repeat-ms", "0"}, "dl timing:"},
      {".bin", {"bin", "--baud", std::to_string(kBaud)}, "bin timing:"},
  };
  for (const TMethod& method : methods) {
    const std::string& image = std::string(method.name) == ".dl" ? dl : bin;
    std::printf("%s download of %u bytes, paced at %d baud, under Wine:\n", method.name, kSize,
                kBaud);
    const TRun cli = CommandLine(method, image);
    if (!cli.ok) return 1;
    std::printf("  brevant-cli.exe: %.3f s, CPU %.3f s\n", cli.seconds, cli.cpu);
    const TRun window = Window(method, image);
    if (!window.ok) return 1;
    std::printf(
        "  brevant.exe:     %.3f s, CPU %.3f s over the download, %.3f s in all (start, pages,"
        " download, close)\n",
        window.seconds, window.downloadCpu, window.cpu);
    const double ratio = window.seconds / cli.seconds;
    std::printf("  window / command line: %.4f (goal <= %.2f) %s\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "MISSED");
  }
  return 0;
}

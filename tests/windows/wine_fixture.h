#pragma once

// What the tests of the Windows programs under Wine share (wine_download_test.cpp, the command
// line; window_test.cpp, the window): run by the Windows stage (scripts/windows-stage.sh),
// which says where the Windows build and its Wine prefix are.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/wine.h"
#include "tests/zmdownload/split_fixture.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace wine_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// COM1 to COM4 are the host's real ports in a Wine prefix: the tests never touch them.
constexpr const char* kPort = "COM5";

// Work directories left in the prefix's temporary folders (each user's, and Windows' own).
inline std::vector<fs::path> WorkDirsLeft(const fs::path& prefix) {
  std::vector<fs::path> left;
  std::error_code ec;
  for (const fs::path& top :
       {prefix / "drive_c" / "users", prefix / "drive_c" / "windows" / "temp"}) {
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->path().filename().string().rfind("brevant-", 0) == 0) left.push_back(it->path());
    }
  }
  return left;
}

// What the tests of the Windows programs under Wine share: the build and the prefix, the box
// emulator on a port of the prefix, the settings the programs read, images to download.
class TWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winBuild = Env("BREVANT_WIN_BUILD_DIR");
    prefix = Env("WINEPREFIX");
    ASSERT_FALSE(winBuild.empty()) << "run by scripts/windows-stage.sh (make windows)";
    ASSERT_FALSE(prefix.empty());
    cliExe = winBuild + "/brevant-cli.exe";
    ASSERT_TRUE(fs::exists(cliExe)) << cliExe;
    leftBefore = WorkDirsLeft(prefix).size();
  }

  // The box emulator on a pseudo-terminal of its own, which becomes `port` of the prefix.
  void StartBox(TSubprocess& box, const std::vector<std::string>& args,
                const std::string& port = kPort) {
    const auto pty = StartBoxEmulator(box, args);
    ASSERT_TRUE(pty.has_value()) << box.Stderr();
    const fs::path link = PortLink(port);
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(*pty, link);
  }

  fs::path PortLink(std::string port) const {
    std::transform(port.begin(), port.end(), port.begin(), ::tolower);
    return fs::path(prefix) / "dosdevices" / port;
  }

  // Wine reads the names on its command line in the locale's character set.
  std::vector<std::string> WineEnv() const {
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "LC_ALL=C.UTF-8"};
  }

  void StartCli(TSubprocess& cli, const std::string& image, const std::string& port = kPort,
                const std::string& program = {}) {
    ASSERT_TRUE(cli.Start(
        {Wine(), program.empty() ? cliExe : program, "-v", "-d", port, WindowsPath(image)},
        WineEnv()));
  }

  // A download at full speed that must succeed, with `program` (brevant-cli.exe of the build
  // unless given) on `port`.
  void Download(const std::string& role, const std::string& image, const std::string& port,
                const std::string& program = {}) {
    TSubprocess box, cli;
    StartBox(box, {role, image}, port);
    StartCli(cli, image, port, program);
    EXPECT_EQ(cli.Wait(120000), std::optional<int>(0)) << cli.Stdout() << cli.Stderr();
    EXPECT_EQ(box.Wait(30000), std::optional<int>(0)) << box.Stdout() << box.Stderr();
    EXPECT_NE(box.Stdout().find(role == "dl" ? "modules matched" : "BIN OK"), std::string::npos)
        << box.Stdout();
  }

  // A Windows program of the prefix run to its end: its exit status, and its output in *out.
  std::optional<int> RunWine(const std::vector<std::string>& args, std::string* out = nullptr,
                             int timeoutMs = 120000) {
    std::vector<std::string> argv = {Wine()};
    argv.insert(argv.end(), args.begin(), args.end());
    TSubprocess program;
    if (!program.Start(argv, WineEnv())) return std::nullopt;
    const auto status = program.Wait(timeoutMs);
    if (out != nullptr) *out = program.Stdout() + program.Stderr();
    return status;
  }

  // The settings as the Windows programs read them when they start.
  std::map<std::string, std::string> Settings() {
    std::string out;
    EXPECT_EQ(RunWine({winBuild + "/tests/settings-dump.exe"}, &out), std::optional<int>(0)) << out;
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // The C runtime of Windows ends its text lines in CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  void ForgetSettings() {
    RunWine({"reg", "delete", "HKCU\\Software\\Kestrune\\Brevant Server", "/f"});
  }

  std::string DlImage(const std::vector<uint32_t>& sizes, const std::string& name = "image.dl") {
    const std::string path = temp.File(name);
    WriteFile(path, BuildDlImage(DlImageWithModules(sizes)));
    return path;
  }

  std::string BinImage(std::size_t size) {
    const std::string path = temp.File("image.bin");
    WriteFile(path, MakeImage(size, 7));
    return path;
  }

  std::string winBuild, prefix, cliExe;
  std::size_t leftBefore = 0;
  TTempDir temp;
};

}  // namespace wine_test

// The Windows command line, cross-built, under Wine: real downloads against the Linux box
// emulator over a pseudo-terminal that the Wine prefix knows as COM5.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/zmdownload/split_fixture.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// COM1 to COM4 are the host's real ports in a Wine prefix: the tests never touch them.
constexpr const char* kPort = "COM5";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The wine program on the PATH.
std::string Wine() {
  std::string path = Env("PATH");
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, colon - start)) / "wine";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return "wine";
}

// Where a Windows program under Wine finds a Linux file.
std::string WindowsPath(const std::string& path) {
  std::string p = "Z:" + path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Work directories left in the prefix's temporary folders (each user's, and Windows' own).
std::vector<fs::path> WorkDirsLeft(const fs::path& prefix) {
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

class WineDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    winBuild = Env("BREVANT_WIN_BUILD_DIR");
    prefix = Env("WINEPREFIX");
    ASSERT_FALSE(winBuild.empty()) << "run by scripts/windows-stage.sh (make windows)";
    ASSERT_FALSE(prefix.empty());
    exe = winBuild + "/brevant-cli.exe";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    leftBefore = WorkDirsLeft(prefix).size();
  }

  // The box emulator on a pseudo-terminal of its own, which becomes COM5 of the prefix.
  void StartBox(TSubprocess& box, const std::vector<std::string>& args) {
    const auto pty = StartBoxEmulator(box, args);
    ASSERT_TRUE(pty.has_value()) << box.Stderr();
    const fs::path link = fs::path(prefix) / "dosdevices" / "com5";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(*pty, link);
  }

  void StartCli(TSubprocess& cli, const std::string& image) {
    ASSERT_TRUE(cli.Start({Wine(), exe, "-v", "-d", kPort, WindowsPath(image)},
                          {"WINEPREFIX=" + prefix, "WINEDEBUG=-all"}));
  }

  // Waits for `text` in the tool's log (standard error) or its status lines (standard output).
  static bool WaitForLog(const TSubprocess& cli, const std::string& text, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (cli.Stderr().find(text) != std::string::npos ||
          cli.Stdout().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string DlImage(const std::vector<uint32_t>& sizes) {
    const std::string path = temp.File("image.dl");
    WriteFile(path, BuildDlImage(DlImageWithModules(sizes)));
    return path;
  }

  std::string BinImage(std::size_t size) {
    const std::string path = temp.File("image.bin");
    WriteFile(path, MakeImage(size, 7));
    return path;
  }

  std::string winBuild, prefix, exe;
  std::size_t leftBefore = 0;
  TTempDir temp;
};

TEST_F(WineDownload, BothMethodsArriveByteForByteOnACleanAndAFaultyLine) {
  struct {
    const char* name;
    const char* role;
    bool dl;
    std::vector<std::string> line;
    const char* verdict;
  } const cases[] = {
      {".dl, clean line", "dl", true, {}, "modules matched"},
      {".dl, bits flipped on the line",
       "dl",
       true,
       {"--ber", "2e-5", "--seed", "3"},
       "modules matched"},
      {".bin, clean line", "bin", false, {}, "BIN OK"},
      {".bin, bits flipped on the line", "bin", false, {"--ber", "2e-5", "--seed", "3"}, "BIN OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = c.dl ? DlImage({150000, 0, 40000}) : BinImage(200000);
    std::vector<std::string> args = {c.role};
    args.insert(args.end(), c.line.begin(), c.line.end());
    args.push_back(image);
    TSubprocess box, cli;
    StartBox(box, args);
    StartCli(cli, image);
    const auto status = cli.Wait(180000);
    EXPECT_EQ(status, std::optional<int>(0)) << cli.Stdout() << cli.Stderr();
    EXPECT_EQ(box.Wait(30000), std::optional<int>(0)) << box.Stdout() << box.Stderr();
    EXPECT_NE(box.Stdout().find(c.verdict), std::string::npos) << box.Stdout();
    EXPECT_NE(cli.Stderr().find("Download"), std::string::npos) << cli.Stderr();
    EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);
  }
}

TEST_F(WineDownload, CtrlCAbortsWith130AndLeavesNoWorkFiles) {
  for (const char* role : {"dl", "bin"}) {
    SCOPED_TRACE(role);
    const bool dl = std::string(role) == "dl";
    const std::string image = dl ? DlImage({200000}) : BinImage(400000);
    TSubprocess box, cli;
    // Paced, so that the download is still running when Ctrl-C comes.
    StartBox(box, {role, "--baud", "19200", image});
    StartCli(cli, image);
    ASSERT_TRUE(WaitForLog(cli, "Downloading...", 60000)) << cli.Stdout() << cli.Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto pressed = Clock::now();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(20000), std::optional<int>(130)) << cli.Stdout() << cli.Stderr();
    EXPECT_LT(Clock::now() - pressed, std::chrono::seconds(10));
    EXPECT_NE(cli.Stderr().find("Download aborted by user!"), std::string::npos) << cli.Stderr();
    EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);
    box.Signal(SIGTERM);
    box.Wait(10000);
  }
}

// The adapter pulled while the tool waits for the box: the wait ends at once, with the
// system's reason in the log.
TEST_F(WineDownload, AHungUpLineEndsTheWaitAtOnce) {
  struct {
    const char* role;
    const char* waiting;  // what the tool logs once it waits for the box
    const char* error;
  } const cases[] = {
      {"dl", "Waiting for InfoRequest...", "dsmcc 0110: Download interrupted, timed out"},
      {"bin", "Waiting for response", "z0 :Unspecified error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    const std::string image = std::string(c.role) == "dl" ? DlImage({1000}) : BinImage(1000);
    TSubprocess box, cli;
    StartBox(box, {c.role, "--strict", "--silent-at", "start", image});
    StartCli(cli, image);
    ASSERT_TRUE(WaitForLog(cli, c.waiting, 30000)) << cli.Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto pulled = Clock::now();
    box.Signal(SIGKILL);  // its end of the pseudo-terminal closes
    EXPECT_EQ(cli.Wait(30000), std::optional<int>(1)) << cli.Stderr();
    EXPECT_LT(Clock::now() - pulled, std::chrono::seconds(5));
    EXPECT_NE(cli.Stderr().find("The serial line failed: "), std::string::npos) << cli.Stderr();
    EXPECT_NE(cli.Stderr().find(c.error), std::string::npos) << cli.Stderr();
    EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);
  }
}

}  // namespace

// The Windows command line, cross-built, under Wine: real downloads against the Linux box
// emulator over a pseudo-terminal that the Wine prefix knows as COM5 (or COM12), images
// named in any script, an adapter pulled, and the installer.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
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
    ASSERT_TRUE(
        cli.Start({Wine(), program.empty() ? exe : program, "-v", "-d", port, WindowsPath(image)},
                  WineEnv()));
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

  // A download paced at the line's 19200 baud, started and seen downloading: still running
  // a while later, when the test interrupts it.
  void StartPacedDownload(TSubprocess& box, TSubprocess& cli, const std::string& role) {
    const std::string image = role == "dl" ? DlImage({200000}) : BinImage(400000);
    StartBox(box, {role, "--baud", "19200", image});
    StartCli(cli, image);
    ASSERT_TRUE(WaitForLog(cli, "Downloading...", 60000)) << cli.Stdout() << cli.Stderr();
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
    TSubprocess box, cli;
    ASSERT_NO_FATAL_FAILURE(StartPacedDownload(box, cli, role));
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

// Folders in Polish, French, Greek and Chinese: Łukasz, Greek and Chinese lie outside the
// ANSI code page (1252) the prefix runs in.
TEST_F(WineDownload, NamesOutsideTheAnsiCodePageDownloadAndAreRemembered) {
  ForgetSettings();
  const fs::path polish = fs::path(temp.Path()) / "Łukasz" / "Télé";
  const fs::path asian = fs::path(temp.Path()) / "Εικόνα 映像";
  fs::create_directories(polish);
  fs::create_directories(asian);
  const std::string dl = (polish / "été.dl").string();
  const std::string bin = (asian / "固件.bin").string();
  WriteFile(dl, BuildDlImage(DlImageWithModules({30000, 2000})));
  WriteFile(bin, MakeImage(100000, 5));

  // COM10 and above live in the device namespace only.
  for (const auto& [role, image] : {std::pair{"dl", dl}, std::pair{"bin", bin}}) {
    SCOPED_TRACE(image);
    Download(role, image, "COM12");
  }
  EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);

  // Each run was a start of its own; the next start reads both back, newest first.
  auto settings = Settings();
  EXPECT_EQ(settings["Recent0"], WindowsPath(bin));
  EXPECT_EQ(settings["Recent1"], WindowsPath(dl));
  EXPECT_EQ(settings["Recent2"], "");

  // A name that is not there is named whole in the message.
  const std::string missing = (polish / "żółw.dl").string();
  std::string out;
  EXPECT_EQ(RunWine({exe, "-d", "COM12", WindowsPath(missing)}, &out), std::optional<int>(2));
  EXPECT_NE(out.find("Error on open file '" + WindowsPath(missing) + "'"), std::string::npos)
      << out;
  EXPECT_EQ(Settings()["Recent0"], WindowsPath(bin));
}

// The USB adapter pulled in the middle of a download: its port goes from the system and the
// line dies with it. The download ends at once, saying so, and leaves no work files.
TEST_F(WineDownload, AnAdapterPulledWhileDownloadingEndsItAtOnce) {
  for (const char* role : {"dl", "bin"}) {
    SCOPED_TRACE(role);
    TSubprocess box, cli;
    ASSERT_NO_FATAL_FAILURE(StartPacedDownload(box, cli, role));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto pulled = Clock::now();
    std::error_code ec;
    fs::remove(PortLink(kPort), ec);
    box.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(30000), std::optional<int>(1)) << cli.Stdout() << cli.Stderr();
    EXPECT_LT(Clock::now() - pulled, std::chrono::seconds(5));
    EXPECT_NE(cli.Stderr().find("COM5: the device has gone"), std::string::npos) << cli.Stderr();
    EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);
  }
}

// The installer as a technician's PC takes it: installed, installed again, replaced by a
// newer version, refused in favour of a newer one, used, and removed without a trace.
TEST_F(WineDownload, TheInstallerInstallsUpgradesAndRemovesEverything) {
  const std::string msi = winBuild + "/brevant-" BREVANT_VERSION "-x64.msi";
  ASSERT_TRUE(fs::exists(msi)) << msi;
  const bool withWindow = fs::exists(winBuild + "/brevant.exe");
  // The same installer with an older version number, as an earlier release would be.
  const std::string older = temp.File("brevant-0.9-x64.msi");
  {
    TSubprocess make;
    ASSERT_TRUE(
        make.Start({"/bin/sh", winBuild + "/packaging/windows/make-msi.sh", "0.9.0", older}));
    ASSERT_EQ(make.Wait(60000), std::optional<int>(0)) << make.Stderr();
  }
  const fs::path installDir = fs::path(prefix) / "drive_c" / "Program Files" / "Brevant Server";
  const std::string installedCli = (installDir / "brevant-cli.exe").string();
  const auto msiexec = [&](const char* action, const std::string& package) {
    return RunWine({"msiexec", action, WindowsPath(package), "/qn"});
  };
  // Name and version of each installed product called Brevant Server.
  const auto installed = [&] {
    std::string out;
    RunWine({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"},
            &out);
    std::vector<std::string> versions;
    std::istringstream lines(out);
    bool ours = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("HKEY_", 0) == 0) ours = false;
      if (line.find("DisplayName") != std::string::npos)
        ours = line.find("Brevant Server") != std::string::npos;
      const auto at = line.find("DisplayVersion");
      if (ours && at != std::string::npos) {
        std::string version = line.substr(line.rfind(' ') + 1);
        if (!version.empty() && version.back() == '\r') version.pop_back();
        versions.push_back(version);
      }
    }
    return versions;
  };
  const auto registryKeyExists = [&](const std::string& key) {
    return RunWine({"reg", "query", key}) == std::optional<int>(0);
  };
  msiexec("/x", msi);  // a copy left by a run that was cut short
  ASSERT_TRUE(installed().empty());

  ASSERT_EQ(msiexec("/i", older), std::optional<int>(0));
  EXPECT_EQ(installed(), std::vector<std::string>{"0.9.0"});
  // The newer one replaces it in place; installing it a second time changes nothing.
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    ASSERT_EQ(msiexec("/i", msi), std::optional<int>(0));
    const std::vector<std::string> versions = installed();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].rfind(BREVANT_VERSION, 0), 0u) << versions[0];
    EXPECT_TRUE(fs::exists(installedCli));
  }
  // An older version does not go over a newer one.
  EXPECT_NE(msiexec("/i", older), std::optional<int>(0));
  EXPECT_EQ(installed().size(), 1u);
  EXPECT_NE(installed()[0], "0.9.0");

  std::string out;
  EXPECT_EQ(RunWine({installedCli, "--version"}, &out), std::optional<int>(0));
  EXPECT_EQ(out, "brevant-cli " BREVANT_VERSION "\r\n");  // a Windows program's line end
  if (withWindow) {
    // The window's Start-menu entry and the images that open in it from the Explorer.
    EXPECT_TRUE(registryKeyExists(
        "HKLM\\Software\\Classes\\Kestrune.BrevantServer.dl\\shell\\open\\command"));
    EXPECT_TRUE(registryKeyExists(
        "HKLM\\Software\\Classes\\Kestrune.BrevantServer.bin\\shell\\open\\command"));
  }

  // The installed program downloads an image named outside the code page.
  const fs::path folder = fs::path(temp.Path()) / "Łukasz" / "映像";
  fs::create_directories(folder);
  const std::string image = (folder / "Εικόνα.dl").string();
  WriteFile(image, BuildDlImage(DlImageWithModules({20000})));
  Download("dl", image, kPort, installedCli);

  ASSERT_EQ(msiexec("/x", msi), std::optional<int>(0));
  EXPECT_TRUE(installed().empty());
  EXPECT_FALSE(fs::exists(installDir));
  EXPECT_FALSE(registryKeyExists("HKLM\\Software\\Classes\\Kestrune.BrevantServer.dl"));
  EXPECT_FALSE(registryKeyExists("HKLM\\Software\\Classes\\Kestrune.BrevantServer.bin"));
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(fs::path(prefix) / "drive_c", ec);
       !ec && it != fs::end(it); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find("brevant") != std::string::npos || name.find("Brevant") != std::string::npos)
      left.push_back(it->path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace

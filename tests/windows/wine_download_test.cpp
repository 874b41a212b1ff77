// The Windows command line, cross-built, under Wine: real downloads against the Linux box
// emulator over a pseudo-terminal that the Wine prefix knows as COM5 (or COM12), images
// named in any script, an adapter pulled, and the installer.

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/windows/wine_fixture.h"

namespace {

using namespace wine_test;

class WineDownload : public TWineTest {
 protected:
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
    ASSERT_TRUE(WaitForLog(cli, "Downloading...", 60000))
        << cli.Stdout() << cli.Stderr() << "\nthe box:\n"
        << box.Stdout() << box.Stderr();
  }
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

// A second program on a port that a download holds is refused at once, saying why, and the
// download goes on: Wine, unlike Windows, would let both read the line.
TEST_F(WineDownload, ASecondProgramOnAPortInUseIsRefused) {
  TSubprocess box, cli;
  const std::string image = DlImage({20000});
  StartBox(box, {"dl", "--baud", "19200", image});
  StartCli(cli, image);
  ASSERT_TRUE(WaitForLog(cli, "Downloading...", 60000)) << cli.Stdout() << cli.Stderr();
  std::string out;
  EXPECT_EQ(RunWine({cliExe, "-d", kPort, WindowsPath(DlImage({1000}, "second.dl"))}, &out),
            std::optional<int>(1))
      << out;
  EXPECT_NE(out.find("COM5: in use by another program"), std::string::npos) << out;
  EXPECT_EQ(cli.Wait(120000), std::optional<int>(0)) << cli.Stderr();
  EXPECT_EQ(box.Wait(30000), std::optional<int>(0));
  EXPECT_NE(box.Stdout().find("modules matched"), std::string::npos) << box.Stdout();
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
  EXPECT_EQ(RunWine({cliExe, "-d", "COM12", WindowsPath(missing)}, &out), std::optional<int>(2));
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
  ASSERT_TRUE(fs::exists(winBuild + "/brevant.exe"));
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
  // The Start-menu entry, wherever the prefix keeps the menu.
  const auto startMenuEntries = [&] {
    std::vector<std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fs::path(prefix) / "drive_c", ec);
         !ec && it != fs::end(it); it.increment(ec)) {
      if (it->path().filename() == "Brevant Server.lnk" &&
          it->path().parent_path().filename() == "Programs") {
        entries.push_back(it->path().string());
      }
    }
    return entries;
  };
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
    EXPECT_TRUE(fs::exists(installDir / "brevant.exe"));
    EXPECT_EQ(startMenuEntries().size(), 1u);
  }
  // An older version does not go over a newer one.
  EXPECT_NE(msiexec("/i", older), std::optional<int>(0));
  EXPECT_EQ(installed().size(), 1u);
  EXPECT_NE(installed()[0], "0.9.0");

  std::string out;
  EXPECT_EQ(RunWine({installedCli, "--version"}, &out), std::optional<int>(0));
  EXPECT_EQ(out, "brevant-cli " BREVANT_VERSION "\r\n");  // a Windows program's line end
  // ".dl" and ".bin" images open in the installed window from the Explorer: what "start"
  // does with a file is what a double-click does.
  TWindowDriver driver;
  ASSERT_TRUE(driver.Start(winBuild + "/tests/window-driver.exe", WineEnv()));
  int windows = 0;
  for (const std::string& image : {DlImage({1000}), BinImage(1000)}) {
    SCOPED_TRACE(image);
    // The window outlives "start": its output goes nowhere, or the test would wait for it.
    TSubprocess start;
    ASSERT_TRUE(start.Start(
        {"/bin/sh", "-c", "exec \"$0\" start /unix \"$1\" >/dev/null 2>&1", Wine(), image},
        WineEnv()));
    EXPECT_EQ(start.Wait(60000), std::optional<int>(0));
    ASSERT_EQ(driver.Do("window"), std::to_string(windows++));
    EXPECT_EQ(driver.Do("text FilenameEdit"), WindowsPath(image));
    EXPECT_EQ(driver.Do("close"), "ok");
    EXPECT_EQ(driver.Do("gone 15000"), "gone");
  }
  std::string command;
  RunWine(
      {"reg", "query", "HKLM\\Software\\Classes\\Kestrune.BrevantServer.dl\\shell\\open\\command"},
      &command);
  EXPECT_NE(command.find("C:\\Program Files\\Brevant Server\\brevant.exe"), std::string::npos)
      << command;

  // The installed program downloads an image named outside the code page.
  const fs::path folder = fs::path(temp.Path()) / "Łukasz" / "映像";
  fs::create_directories(folder);
  const std::string image = (folder / "Εικόνα.dl").string();
  WriteFile(image, BuildDlImage(DlImageWithModules({20000})));
  Download("dl", image, kPort, installedCli);

  ASSERT_EQ(msiexec("/x", msi), std::optional<int>(0));
  EXPECT_TRUE(installed().empty());
  EXPECT_FALSE(fs::exists(installDir));
  EXPECT_TRUE(startMenuEntries().empty());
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

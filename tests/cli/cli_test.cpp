/*
 * Runs the brevant-cli executable as a subprocess and checks its exit status, its stdout and
 * stderr texts, and the settings file it writes. The Cli fixture gives each test a temporary
 * directory that holds two small input files, and points XDG_CONFIG_HOME and HOME into it. Run
 * puts the tool path in front of the arguments, can feed text to stdin and then close it, and
 * waits for the process to end. Settings reads back the conf file the tool wrote, so tests can
 * check the recent-files list. The statuses checked are 2 for refusals, 1 for a failed or
 * cancelled download, 0 for success and 130 for a signal.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "brevant_version.h"
#include "tests/support/subprocess.h"

namespace {

// Every run gets settings of its own, so the user's real settings are never touched.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated download never parses the .dl file, so any content will do. image.txt exists
    // so that its suffix, not a missing file, is the reason it is refused.
    std::ofstream(tmp.File("image.dl")) << "not parsed by the simulation";
    std::ofstream(tmp.File("image.txt")) << "x";
  }
  std::vector<std::string> Env() const {
    // Both variables point inside the temporary directory. The tool's settings therefore land
    // under tmp, and Settings reads them from the config subfolder there.
    return {"XDG_CONFIG_HOME=" + tmp.File("config"), "HOME=" + tmp.Path()};
  }
  int Run(std::vector<std::string> args, TSubprocess& p, const std::string& input = "") {
    args.insert(args.begin(), BuildTool("brevant-cli"));
    // The third argument asks for a stdin pipe only when there is input to send; an empty input
    // string means no pipe.
    EXPECT_TRUE(p.Start(args, Env(), !input.empty()));
    if (!input.empty()) {
      p.WriteStdin(input);
      // Closing stdin after the answer lets the tool see the end of input instead of waiting for
      // more.
      p.CloseStdin();
    }
    auto status = p.Wait(20000);
    EXPECT_TRUE(status) << "brevant-cli did not end";
    // If the 20-second wait expires, this returns -1. No case expects that status, so a hung tool
    // fails the test rather than hanging it.
    return status.value_or(-1);
  }
  std::string Settings() const {
    // The tool writes its settings to this fixed path under XDG_CONFIG_HOME.
    std::ifstream in(tmp.File("config") + "/Kestrune/Brevant Server.conf");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TTempDir tmp;
};

TEST_F(Cli, RefusalsEndWithStatusTwoAndTheWindowsTexts) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string lastLine;
  } cases[] = {
      {"no image", {}, "Try 'brevant-cli --help'."},
      {"empty image name", {""}, "Use the 'Browse' button or 'Open' in the 'File' menu."},
      {"unknown option", {"--fast", "x.dl"}, "Try 'brevant-cli --help'."},
      {"one line named twice",
       {"-p", "2", "-d", "/dev/null", "-p", "2", tmp.File("image.dl")},
       "Try 'brevant-cli --help'."},
      {"info with a port",
       {"--info", "-p", "1", tmp.File("image.dl")},
       "Try 'brevant-cli --help'."},
      {"yes without simulate", {"--yes", tmp.File("image.dl")}, "Try 'brevant-cli --help'."},
      {"port 0", {"-p", "0", tmp.File("image.dl")}, "Try 'brevant-cli --help'."},
      {"port 5", {"-p", "5", tmp.File("image.dl")}, "Try 'brevant-cli --help'."},
      {"missing file", {tmp.File("none.dl")}, "No such file or directory"},
      {"unsupported suffix", {tmp.File("image.txt")}, "Unsupported file type"},
  };
  for (const auto& c : cases) {
    TSubprocess p;
    // The case name is streamed into each failure so it shows which row broke; the full stderr is
    // added for the text check.
    EXPECT_EQ(Run(c.args, p), 2) << c.name;
    EXPECT_EQ(p.LastStderrLine(), c.lastLine) << c.name << ": " << p.Stderr();
  }
  TSubprocess p;
  // The missing-file message is checked in full once: the quoted path, a blank line, then the
  // system error text.
  Run({tmp.File("none.dl")}, p);
  EXPECT_EQ(p.Stderr(),
            "Error on open file '" + tmp.File("none.dl") + "'\n\nNo such file or directory\n");
  // Only COM1: to COM4: stand for devices; the message says so.
  for (const char* port : {"0", "5", "-1"}) {
    TSubprocess range;
    EXPECT_EQ(Run({"-p", port, tmp.File("image.dl")}, range), 2) << port;
    EXPECT_EQ(range.Stderr(),
              std::string("brevant-cli: -p needs a port number from 1 to 4, not '") + port +
                  "'\nTry 'brevant-cli --help'.\n");
  }
  // A file that failed to open must not be added to the recent list as Recent0.
  EXPECT_EQ(Settings().find("Recent0=" + tmp.File("none.dl")), std::string::npos);
}

TEST_F(Cli, SimulatedDownloadAnsweredOkSucceedsAndJoinsTheRecentList) {
  TSubprocess p;
  EXPECT_EQ(Run({"--simulate", "--yes", tmp.File("image.dl")}, p), 0) << p.Stderr();
  // rfind finds the last "Download OK", so equality proves it is the final line of stdout.
  EXPECT_EQ(p.Stdout().substr(p.Stdout().rfind("Download OK")), "Download OK\n");
  EXPECT_NE(Settings().find("Recent0=" + tmp.File("image.dl")), std::string::npos) << Settings();

  TSubprocess quiet;
  // With -q, only the result line reaches stdout and nothing reaches stderr.
  EXPECT_EQ(Run({"-q", "--simulate", "--yes", tmp.File("image.dl")}, quiet), 0);
  EXPECT_EQ(quiet.Stdout(), "Download OK\n");
  EXPECT_EQ(quiet.Stderr(), "");
}

TEST_F(Cli, SimulatedDownloadCancelledEndsWithTheErrorTextLast) {
  TSubprocess p;
  // The answer "cancel" on stdin ends the simulated session with status 1, and the timeout text is
  // the last stderr line.
  EXPECT_EQ(Run({"--simulate", tmp.File("image.dl")}, p, "cancel\n"), 1);
  EXPECT_EQ(p.LastStderrLine(), "Time out...");
  EXPECT_NE(p.Stdout().find("Download error"), std::string::npos);
}

TEST_F(Cli, InterruptAbortsTheSessionAndExits130) {
  for (int sig : {SIGINT, SIGTERM}) {
    TSubprocess p;
    ASSERT_TRUE(p.Start({BuildTool("brevant-cli"), "--simulate", tmp.File("image.dl")}, Env(),
                        /*stdinPipe=*/true));
    // The question is out: the session waits for the answer that never comes.
    for (int i = 0; i < 200 && p.Stderr().find("Connect..") == std::string::npos; ++i)
      usleep(10000);
    ASSERT_NE(p.Stderr().find("Connect.."), std::string::npos);
    p.Signal(sig);
    auto status = p.Wait(5000);
    ASSERT_TRUE(status);
    // Both SIGINT and SIGTERM must give status 130.
    EXPECT_EQ(*status, 130) << sig;
    EXPECT_EQ(p.LastStderrLine(), "Download aborted by user!");
  }
}

TEST_F(Cli, APortThatWillNotOpenIsExplainedAboveTheErrorText) {
  TSubprocess p;
  // The device path lies in the temporary directory and is never created, so opening it fails with
  // ENOENT.
  EXPECT_EQ(Run({"-d", tmp.File("ttyUSB9"), tmp.File("image.dl")}, p), 1);
  const std::string device = tmp.File("ttyUSB9");
  EXPECT_NE(p.Stderr().find(device + ": No such file or directory\nThe device is not there: check "
                                     "that the adapter is plugged in"),
            std::string::npos)
      << p.Stderr();
  // The plain explanation comes first and the generic failure text is last; with -q only the
  // failure text remains.
  EXPECT_EQ(p.LastStderrLine(), "Open " + device + " failed!");

  TSubprocess quiet;
  EXPECT_EQ(Run({"-q", "-d", device, tmp.File("image.dl")}, quiet), 1);
  EXPECT_EQ(quiet.Stderr(), "Open " + device + " failed!\n");
}

TEST_F(Cli, HelpAndVersion) {
  TSubprocess help;
  EXPECT_EQ(Run({"--help"}, help), 0);
  // rfind with position 0 can only match at index 0, so this is a prefix test on the help output.
  EXPECT_EQ(help.Stdout().rfind("usage: brevant-cli [-p N | -d PATH]... [-v | -q] [--json] "
                                "[--simulate [--yes]] IMAGE\n"
                                "       brevant-cli --info [--json] IMAGE\n",
                                0),
            0u);
  TSubprocess version;
  EXPECT_EQ(Run({"--version"}, version), 0);
  // The version of project() in CMakeLists.txt.
  EXPECT_EQ(version.Stdout(), "brevant-cli " BREVANT_VERSION "\n");
}

}  // namespace

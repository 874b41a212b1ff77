// brevant-cli against the strict boxes over a pseudo-terminal: a box that forgives nothing and
// never asks again takes every byte of an image of either method.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit statuses of the tool and the box, each -1 when the process was not started or did not end
// in time. cliLast, cliErr and boxOut hold output for failure messages, and verdict holds the
// box's second line of output.
struct TStrictRun {
  int cli = -1;
  int box = -1;
  std::string cliLast, cliErr, verdict, boxOut;
};

// The strict box on its own pseudo-terminal, then the tool on the other end of it, with
// settings and work files in a private directory.
TStrictRun RunStrict(const TTempDir& tmp, const std::string& role, const std::string& image,
                     const std::vector<std::string>& boxOptions) {
  TStrictRun r;
  TSubprocess box;
  // The role comes first, then --strict and any options, with the image path last.
  std::vector<std::string> b = {role, "--strict"};
  b.insert(b.end(), boxOptions.begin(), boxOptions.end());
  b.push_back(image);
  const auto pty = StartBoxEmulator(box, b);
  EXPECT_TRUE(pty) << box.Stderr();
  // Without a device there is no line for the tool, so the run returns with both statuses at -1.
  if (!pty) return r;
  const std::string runtime = tmp.File("run");
  fs::create_directories(runtime);
  TSubprocess cli;
  // -d names the emulator's device. The tool's home, settings and runtime directories all lie in
  // the test's temporary directory, and only the runtime one is created beforehand.
  EXPECT_TRUE(cli.Start({BuildTool("brevant-cli"), "-v", "-d", *pty, image},
                        {"HOME=" + tmp.Path(), "XDG_CONFIG_HOME=" + tmp.File("config"),
                         "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + runtime}));
  // The tool gets up to two minutes for the whole transfer.
  r.cli = cli.Wait(120000).value_or(-1);
  // The strict box ends as soon as the tool has closed the line.
  r.box = box.Wait(5000).value_or(-1);
  r.cliLast = cli.LastStderrLine();
  r.cliErr = cli.Stderr();
  r.boxOut = box.Stdout() + box.Stderr();
  const std::string out = box.Stdout();
  const auto pty_end = out.find('\n');
  // The first line is the "PTY " line, and the verdict is the line after it. Example: "PTY
  // p\nverdict\n" gives "verdict".
  r.verdict = out.substr(pty_end + 1, out.find('\n', pty_end + 1) - pty_end - 1);
  return r;
}

// Each verdict's byte total is the sum of the module sizes: 250 + 0 + 120 = 370 and 3000 + 0 +
// 1500 = 4500.
TEST(StrictBox, DlImagesArriveWhole) {
  struct {
    const char* name;
    std::vector<uint32_t> modules;
    std::vector<std::string> boxOptions;
    const char* verdict;
  } cases[] = {
      {"three small modules in one window",
       {250, 0, 120},
       {},
       "dl box: all 3 modules matched (370 bytes in 3 blocks, 1 windows)"},
      {"windows of two 1000-byte blocks, an empty module between",
       {3000, 0, 1500},
       {"--buffer-size", "3000", "--max-block-size", "1004"},
       "dl box: all 3 modules matched (4500 bytes in 6 blocks, 3 windows)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir tmp;
    const std::string image = tmp.File("image.dl");
    // An image that could not be written ends the test before any process starts.
    ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules(c.modules))));
    const TStrictRun r = RunStrict(tmp, "dl", image, c.boxOptions);
    EXPECT_EQ(r.cli, 0) << r.cliErr;
    EXPECT_EQ(r.cliLast, "Download Ok");
    EXPECT_EQ(r.box, 0) << r.boxOut;
    EXPECT_EQ(r.verdict, c.verdict) << r.boxOut;
  }
}

TEST(StrictBox, BinImagesArriveWhole) {
  struct {
    const char* name;
    std::size_t size;
    std::vector<std::string> boxOptions;
    const char* verdict;
  } cases[] = {
      {"one partition", 100, {}, "BIN OK: all 1 partitions matched (100 bytes)"},
      {"three partitions, forced download",
       140000,
       {"--forced"},
       "BIN OK: all 3 partitions matched (140000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir tmp;
    const std::string image = tmp.File("image.bin");
    std::vector<uint8_t> bytes(c.size);
    // A linear congruential sequence seeded with the size makes each case's image repeatable and
    // different from the other case's. Each byte is bits 16 to 23 of the state.
    uint32_t x = static_cast<uint32_t>(c.size);
    for (uint8_t& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
    ASSERT_TRUE(WriteFileBytes(image, bytes));
    const TStrictRun r = RunStrict(tmp, "bin", image, c.boxOptions);
    EXPECT_EQ(r.cli, 0) << r.cliErr;
    // The bin method ends on a different last line than the dl method's "Download Ok".
    EXPECT_EQ(r.cliLast, "Downloading finished.");
    EXPECT_EQ(r.box, 0) << r.boxOut;
    EXPECT_EQ(r.verdict, c.verdict) << r.boxOut;
  }
}

// The emulator's own part in the faults that end a box, with the test in the tool's place on
// the pseudo-terminal.
TEST(StrictBox, AHangUpReachesTheToolsEndOfTheLine) {
  for (const char* role : {"dl", "bin"}) {
    SCOPED_TRACE(role);
    TTempDir tmp;
    const std::string image = tmp.File("image");
    ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules({100}))));
    TSubprocess box;
    const auto pty = StartBoxEmulator(
        box, {role, "--strict", "--hangup-at", "start", "--start-delay", "500", image});
    ASSERT_TRUE(pty);
    TSerialPort tool;
    ASSERT_TRUE(tool.Open(*pty)) << tool.LastError();
    const auto waiting = Clock::now();
    uint8_t byte = 0;
    // A failed device, not a time-out: the line is gone.
    EXPECT_EQ(tool.Read(&byte, 1, 10000), -1);
    EXPECT_LT(Clock::now() - waiting, std::chrono::seconds(5));
    // The emulator ends with status 1 after the hang-up it was asked for.
    EXPECT_EQ(box.Wait(3000), 1);
    EXPECT_NE(box.Stdout().find("hung up the line before the"), std::string::npos) << box.Stdout();
  }
}

TEST(StrictBox, ABoxThatStoppedSpeakingEndsWhenTheToolClosesTheLine) {
  struct {
    const char* name;
    const char* role;
    std::vector<std::string> fault;
    std::vector<uint8_t> line;
    const char* verdict;
  } cases[] = {
      {"silent from the start",
       "dl",
       {"--silent-at", "start"},
       {},
       "dl box: went silent before the DownloadInfoRequest as asked; the tool then sent 0 bytes "
       "and closed the line"},
      {"power lost instead of the wake byte",
       "bin",
       {"--power-loss-at", "start"},
       std::vector<uint8_t>(7, 0x00),
       "BIN FAIL: lost power (seven 0x00 bytes) before the wake byte as asked; the tool then "
       "sent 0 bytes and closed the line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir tmp;
    const std::string image = tmp.File("image");
    ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules({100}))));
    TSubprocess box;
    std::vector<std::string> argv = {c.role, "--strict", "--start-delay", "500"};
    argv.insert(argv.end(), c.fault.begin(), c.fault.end());
    argv.push_back(image);
    const auto pty = StartBoxEmulator(box, argv);
    ASSERT_TRUE(pty);
    TSerialPort tool;
    ASSERT_TRUE(tool.Open(*pty)) << tool.LastError();
    std::vector<uint8_t> heard(64);
    // Reads up to 64 bytes within 2 s: nothing from the silent dl box, and seven zero bytes from
    // the bin box that lost power.
    const int n = tool.Read(heard.data(), heard.size(), 2000);
    heard.resize(static_cast<std::size_t>(std::max(n, 0)));
    EXPECT_EQ(heard, c.line);
    // The line stays open, silent, for as long as the tool waits on it.
    EXPECT_FALSE(box.Wait(0));
    tool.Close();
    // Closing the tool's end lets the box end, with status 1 and a verdict that counts 0 bytes
    // from the tool.
    EXPECT_EQ(box.Wait(3000), 1);
    EXPECT_NE(box.Stdout().find(c.verdict), std::string::npos) << box.Stdout();
  }
}

}  // namespace

// brevant-cli against the strict boxes over a pseudo-terminal: a box that forgives nothing and
// never asks again takes every byte of an image of either method.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

namespace fs = std::filesystem;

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
  std::vector<std::string> b = {BuildTool("box-emulator"), role, "--strict"};
  b.insert(b.end(), boxOptions.begin(), boxOptions.end());
  b.push_back(image);
  EXPECT_TRUE(box.Start(b));
  const auto pty = box.WaitForLine("PTY ", 10000);
  EXPECT_TRUE(pty) << box.Stderr();
  if (!pty) return r;
  const std::string runtime = tmp.File("run");
  fs::create_directories(runtime);
  TSubprocess cli;
  EXPECT_TRUE(cli.Start({BuildTool("brevant-cli"), "-v", "-d", pty->substr(4), image},
                        {"HOME=" + tmp.Path(), "XDG_CONFIG_HOME=" + tmp.File("config"),
                         "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + runtime}));
  r.cli = cli.Wait(120000).value_or(-1);
  // The strict box ends as soon as the tool has closed the line.
  r.box = box.Wait(5000).value_or(-1);
  r.cliLast = cli.LastStderrLine();
  r.cliErr = cli.Stderr();
  r.boxOut = box.Stdout() + box.Stderr();
  const std::string out = box.Stdout();
  const auto pty_end = out.find('\n');
  r.verdict = out.substr(pty_end + 1, out.find('\n', pty_end + 1) - pty_end - 1);
  return r;
}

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
    uint32_t x = static_cast<uint32_t>(c.size);
    for (uint8_t& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
    ASSERT_TRUE(WriteFileBytes(image, bytes));
    const TStrictRun r = RunStrict(tmp, "bin", image, c.boxOptions);
    EXPECT_EQ(r.cli, 0) << r.cliErr;
    EXPECT_EQ(r.cliLast, "Downloading finished.");
    EXPECT_EQ(r.box, 0) << r.boxOut;
    EXPECT_EQ(r.verdict, c.verdict) << r.boxOut;
  }
}

}  // namespace

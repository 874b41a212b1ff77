// The one estimate of what a download puts on the line, which brevant-cli --info prints and
// the time left is counted down from, against a download of each method paced at the line's
// rate: the bytes each way as the box counted them, and the time the download took.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/line_rate.h"
#include "tests/support/json_value.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

TEST(LineEstimatePaced, InfoMatchesWhatAPacedDownloadOfEachMethodTakes) {
  TTempDir tmp;
  std::vector<uint8_t> random(30000);
  std::mt19937 bytes(11);
  for (uint8_t& b : random) b = static_cast<uint8_t>(bytes());
  struct {
    const char* role;
    std::string image;
    std::vector<uint8_t> content;
  } const cases[] = {
      {"dl", tmp.File("image.dl"), BuildDlImage(DlImageWithModules({20000, 0, 9000, 1}))},
      {"bin", tmp.File("image.bin"), random},
  };
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + tmp.File("config"),
                                        "HOME=" + tmp.Path()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    ASSERT_TRUE(WriteFileBytes(c.image, c.content));

    TSubprocess info;
    ASSERT_TRUE(info.Start({BuildTool("brevant-cli"), "--info", "--json", c.image}, env));
    ASSERT_EQ(info.Wait(30000), 0) << info.Stderr();
    const auto facts = ParseJson(info.Stdout());
    ASSERT_TRUE(facts) << info.Stdout();
    const double estimatedToBox = (*facts)["bytesToBox"].number;
    const double estimatedFromBox = (*facts)["bytesFromBox"].number;
    const double estimatedSeconds = (*facts)["seconds"].number;

    TSubprocess box;
    ASSERT_TRUE(box.Start({BuildTool("box-emulator"), c.role, "--baud", std::to_string(kLineBaud),
                           "--stats", c.image}));
    const auto pty = box.WaitForLine("PTY ", 5000);
    ASSERT_TRUE(pty);
    TSubprocess cli;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(cli.Start({BuildTool("brevant-cli"), "-q", "-d", pty->substr(4), c.image}, env));
    ASSERT_EQ(cli.Wait(120000), 0) << cli.Stderr();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(box.Wait(10000), 0) << box.Stdout() << box.Stderr();
    const auto stats = box.WaitForLine("LINE ", 1000);
    ASSERT_TRUE(stats) << box.Stdout();
    unsigned long long toBox = 0, fromBox = 0;
    ASSERT_EQ(std::sscanf(stats->c_str(), "LINE tool_to_box=%llu box_to_tool=%llu", &toBox,
                          &fromBox),
              2)
        << *stats;

    // The framing is counted exactly for a clean line; the box's ZModem speaks a little
    // more than the estimate assumes (its hints, a repeated invitation).
    std::printf("[ %s ] estimate %.0f / %.0f bytes, %.1f s; paced run %llu / %llu bytes, %.1f s\n",
                c.role, estimatedToBox, estimatedFromBox, estimatedSeconds, toBox, fromBox,
                seconds);
    EXPECT_NEAR(estimatedToBox, static_cast<double>(toBox), 0.01 * static_cast<double>(toBox));
    EXPECT_NEAR(estimatedFromBox + estimatedToBox, static_cast<double>(toBox + fromBox),
                0.02 * static_cast<double>(toBox + fromBox));
    // The line's own time is most of the download's; the turns of the dialogue add a little.
    EXPECT_GT(seconds, 0.95 * estimatedSeconds);
    EXPECT_LT(seconds, 1.25 * estimatedSeconds);
  }
}

}  // namespace

// brevant-cli --info: what an image holds, and the bytes its download puts on the line,
// which a clean download against the box emulator must match.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

struct TInfo {
  TJsonValue json;
  std::string text;
};

TInfo Info(const std::string& image) {
  TInfo info;
  TSubprocess json, text;
  EXPECT_TRUE(json.Start({BuildTool("brevant-cli"), "--info", "--json", image}));
  EXPECT_EQ(json.Wait(20000), 0) << json.Stderr();
  const auto parsed = ParseJson(json.Stdout());
  EXPECT_TRUE(parsed) << json.Stdout();
  if (parsed) info.json = *parsed;
  EXPECT_TRUE(text.Start({BuildTool("brevant-cli"), "--info", image}));
  EXPECT_EQ(text.Wait(20000), 0) << text.Stderr();
  info.text = text.Stdout();
  return info;
}

// The line bytes of a clean download, as the box emulator counted them: from the length
// header the tool answered for ".dl" (the box's wake-up headers before it are no part of the
// download), the whole line for ".bin". A ".bin" download runs on a line paced at 19200 baud:
// on a line faster than that the sender asks for every subpacket's acknowledgement.
std::pair<uint64_t, uint64_t> MeasuredLineBytes(const std::string& role, const std::string& image) {
  TSubprocess box;
  std::vector<std::string> args = {role, "--stats"};
  if (role == "bin") args.insert(args.end(), {"--baud", "19200"});
  args.push_back(image);
  const auto pty = StartBoxEmulator(box, args);
  EXPECT_TRUE(pty);
  if (!pty) return {};
  TSubprocess cli;
  EXPECT_TRUE(cli.Start({BuildTool("brevant-cli"), "-q", "-d", *pty, image}));
  EXPECT_EQ(cli.Wait(60000), 0) << cli.Stderr();
  EXPECT_EQ(box.Wait(10000), 0) << box.Stdout();
  unsigned long long toBox = 0, fromBox = 0;
  const std::string out = box.Stdout();
  const char* format = role == "dl" ? "dl timing: answered_at=%*f to_box=%llu to_tool=%llu"
                                    : "LINE tool_to_box=%llu box_to_tool=%llu";
  const auto at = out.find(role == "dl" ? "dl timing:" : "LINE ");
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos) {
    EXPECT_EQ(std::sscanf(out.c_str() + at, format, &toBox, &fromBox), 2) << out;
  }
  return {toBox, fromBox};
}

TEST(ImageInfo, TablesChecksAndTheLineBytesOfACleanDownload) {
  TTempDir tmp;
  TDlImagePlan plan = DlImageWithModules({40000, 0, 30000, 5});
  plan.modules[2].transferFlag = 1;
  plan.modules[2].transferSize = 20000;
  const std::string dl = tmp.File("image.dl");
  ASSERT_TRUE(WriteFileBytes(dl, BuildDlImage(plan)));
  // Partitions of every kind: full ones, a short last one; bytes that need escaping.
  std::vector<uint8_t> bytes(140000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + i / 97);
  const std::string bin = tmp.File("image.bin");
  ASSERT_TRUE(WriteFileBytes(bin, bytes));

  const TInfo dlInfo = Info(dl);
  EXPECT_EQ(dlInfo.json["method"].text, "DSM-CC download (.dl)");
  const auto& modules = dlInfo.json["modules"].items;
  ASSERT_EQ(modules.size(), 4u);
  const uint32_t sent[] = {40000, 0, 20000, 5};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    EXPECT_EQ(modules[i]["id"].number, static_cast<double>(i));
    EXPECT_EQ(modules[i]["size"].number, plan.modules[i].moduleSize);
    EXPECT_EQ(modules[i]["sent"].number, sent[i]);
    EXPECT_EQ(modules[i]["transferFlag"].number, plan.modules[i].transferFlag);
  }
  EXPECT_FALSE(dlInfo.json["checks"].items.empty());
  EXPECT_NE(dlInfo.text.find("4 modules:"), std::string::npos) << dlInfo.text;

  const TInfo binInfo = Info(bin);
  EXPECT_EQ(binInfo.json["method"].text, "ZModem download (.bin)");
  const auto& partitions = binInfo.json["partitions"].items;
  ASSERT_EQ(partitions.size(), 3u);
  const double sizes[] = {65536, 65536, 140000 - 2 * 65536};
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    EXPECT_EQ(partitions[i]["size"].number, sizes[i]);
    EXPECT_EQ(partitions[i]["loadAddress"].number, 0x20000 + 0x10000 * static_cast<double>(i));
  }

  // The line bytes of a ".bin" download are counted on a shorter image, which a paced line
  // carries in seconds: several frames, a short last subpacket, bytes that need escaping.
  std::vector<uint8_t> shortBytes(3000);
  for (std::size_t i = 0; i < shortBytes.size(); ++i) shortBytes[i] = static_cast<uint8_t>(i * 37);
  const std::string shortBin = tmp.File("short.bin");
  ASSERT_TRUE(WriteFileBytes(shortBin, shortBytes));
  const TInfo shortBinInfo = Info(shortBin);

  for (const auto& [role, image, info] : {std::tuple{std::string("dl"), dl, dlInfo},
                                          std::tuple{std::string("bin"), shortBin, shortBinInfo}}) {
    SCOPED_TRACE(role);
    const auto [toBox, fromBox] = MeasuredLineBytes(role, image);
    EXPECT_EQ(info.json["bytesToBox"].number, static_cast<double>(toBox));
    EXPECT_EQ(info.json["bytesFromBox"].number, static_cast<double>(fromBox));
    // The time is the line's, ten bits a byte at 19200 baud.
    EXPECT_NEAR(info.json["seconds"].number, static_cast<double>(toBox + fromBox) / 1920.0, 0.01);
  }
}

TEST(ImageInfo, ABrokenImageIsRefusedWithTheCheckItFailed) {
  TTempDir tmp;
  const std::string path = tmp.File("broken.dl");
  ASSERT_TRUE(WriteFileBytes(
      path, BuildBrokenDlImage(DlImageWithModules({10, 10}), TDlBreak::TooManyModules)));
  TSubprocess cli;
  ASSERT_TRUE(cli.Start({BuildTool("brevant-cli"), "--info", path}));
  EXPECT_EQ(cli.Wait(20000), 1);
  EXPECT_EQ(cli.LastStderrLine(), path + ": refused: moduleCount 31 is above 30");
  EXPECT_EQ(cli.Stdout(), "");
}

}  // namespace

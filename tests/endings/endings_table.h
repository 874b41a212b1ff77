// Every ending of a download against the strict box (the box as it is in the field: it
// plays its side of the protocols and nothing more, and never asks again after a failed
// exchange), end to end: brevant-cli on one end of a pseudo-terminal, the box emulator on
// the other. Each row is a fault with the exit status and the last line brevant-cli must
// end with, and the longest the run may take.

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

struct TEnding {
  const char* name;                   // the fault; also the test's name
  const char* role;                   // "dl" or "bin"
  std::vector<std::string> box;       // the strict box's options
  int exit;                           // brevant-cli's exit status
  std::string last;                   // its last line: on stdout for a success, else on stderr
  double seconds;                     // the longest the run may take, from the tool's start
  std::string box_says = "as asked";  // part of the box's verdict: the fault it produced
};

inline std::ostream& operator<<(std::ostream& out, const TEnding& e) {
  return out << e.role << ": " << e.name;
}

inline std::string TestName(const ::testing::TestParamInfo<TEnding>& info) {
  std::string name = std::string(info.param.role) + "_";
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

class Endings : public ::testing::TestWithParam<TEnding> {
 protected:
  void RunRow() {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    const TEnding& e = GetParam();
    TTempDir tmp;
    std::string image = tmp.File(std::string("image.") + e.role);
    if (std::string(e.role) == "dl") {
      ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules({250, 0, 120}))));
    } else {
      std::vector<uint8_t> bytes(140000);
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
      ASSERT_TRUE(WriteFileBytes(image, bytes));
    }
    TSubprocess box;
    std::vector<std::string> b = {e.role, "--strict", "--max-time",
                                  std::to_string(static_cast<int>(e.seconds) + 60)};
    b.insert(b.end(), e.box.begin(), e.box.end());
    b.push_back(image);
    const auto pty = StartBoxEmulator(box, b);
    ASSERT_TRUE(pty) << box.Stderr();

    // The tool's work files go to its runtime directory (private to this test).
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    TSubprocess cli;
    const auto start = Clock::now();
    ASSERT_TRUE(cli.Start({BuildTool("brevant-cli"), "-d", *pty, image}));
    const auto status = cli.Wait(static_cast<int>(e.seconds * 1000) + 30000);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(status) << "brevant-cli did not end";
    const auto boxStatus = box.Wait(10000);

    const std::string out = cli.Stdout();
    std::string last = e.exit == 0 ? out : cli.Stderr();
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    EXPECT_EQ(*status, e.exit) << cli.Stderr();
    EXPECT_EQ(last, e.last) << cli.Stderr();
    EXPECT_LE(took, e.seconds) << "the ending took " << took << " s";
    ASSERT_TRUE(boxStatus) << box.Stdout();
    // The box ends content (0) only when it got every byte of the image and no fault was
    // asked of it; its verdict says what it did.
    const bool clean = e.box.empty();
    EXPECT_EQ(*boxStatus, clean ? 0 : 1) << box.Stdout() << box.Stderr();
    EXPECT_NE(box.Stdout().find(clean ? "matched" : e.box_says), std::string::npos) << box.Stdout();
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(runtime, ec)) << "work files left behind";
  }
};

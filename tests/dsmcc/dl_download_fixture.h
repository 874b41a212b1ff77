// The ".dl" download end to end: brevant-cli against the box emulator over a pseudo-terminal,
// the way the tool talks to a box.

#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "platform/posix/pty_pair.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

struct TRunResult {
  int cli = -1;
  int box = -1;
  std::string cliOut, cliErr, cliLast, boxOut;  // boxOut ends with what the box wrote on stderr
};

class DlDownload : public ::testing::Test {
 protected:
  std::string Image(const TDlImagePlan& plan, const std::string& name = "image.dl") {
    const std::string path = tmp.File(name);
    EXPECT_TRUE(WriteFileBytes(path, BuildDlImage(plan)));
    return path;
  }
  std::vector<std::string> Env() const {
    return {"XDG_CONFIG_HOME=" + tmp.File("config"), "HOME=" + tmp.Path()};
  }

  // The box emulator on its own pseudo-terminal, then the tool on the other end of it.
  TRunResult Run(const std::string& image, std::vector<std::string> boxArgs,
                 std::vector<std::string> cliArgs = {}, int cliTimeoutMs = 60000) {
    TRunResult r;
    TSubprocess box;
    std::vector<std::string> b = {BuildTool("box-emulator"), "dl", "--repeat-ms", "200"};
    b.insert(b.end(), boxArgs.begin(), boxArgs.end());
    b.push_back(image);
    EXPECT_TRUE(box.Start(b));
    const auto pty = box.WaitForLine("PTY ", 5000);
    EXPECT_TRUE(pty) << box.Stderr();
    if (!pty) return r;
    TSubprocess cli;
    std::vector<std::string> c = {BuildTool("brevant-cli"), "-d", pty->substr(4)};
    c.insert(c.end(), cliArgs.begin(), cliArgs.end());
    c.push_back(image);
    EXPECT_TRUE(cli.Start(c, Env()));
    r.cli = cli.Wait(cliTimeoutMs).value_or(-1);
    // A box whose error path leaves it waiting is stopped once the tool has ended.
    auto boxStatus = box.Wait(3000);
    if (!boxStatus) {
      box.Signal(SIGTERM);
      boxStatus = box.Wait(5000);
    }
    r.box = boxStatus.value_or(-1);
    r.cliOut = cli.Stdout();
    r.cliErr = cli.Stderr();
    r.cliLast = cli.LastStderrLine();
    r.boxOut = box.Stdout() + box.Stderr();
    return r;
  }

  TTempDir tmp;
};

inline std::string Verdict(const std::string& boxOut) {
  const auto at = boxOut.find("dl box: ");
  return at == std::string::npos ? "" : boxOut.substr(at, boxOut.find('\n', at) - at);
}

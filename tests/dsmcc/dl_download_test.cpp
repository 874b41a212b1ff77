// The ".dl" download end to end, on a clean unpaced line.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/dsmcc/dl_download_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every byte of every module reaches the box, whatever the image and the window.
TEST_F(DlDownload, ImagesAndWindowsArriveByteForByte) {
  // With the transfer flag set, module 0 sends only its transferSize of 2000 bytes out of 3000,
  // the same rule ModuleSendSize applies in the image tests. The empty name covers a header
  // without an image name.
  TDlImagePlan transfer = DlImageWithModules({3000, 500});
  transfer.modules[0].transferFlag = 1;
  transfer.modules[0].transferSize = 2000;
  transfer.name = "";
  // This gives thirty sizes 0, 37, 74 … 1073, starting with an empty module; 30 is the largest
  // module table the image check accepts.
  std::vector<uint32_t> thirty;
  for (uint32_t i = 0; i < 30; ++i) thirty.push_back(i * 37);
  // Each row is one whole download; counts is searched for in the box's verdict alongside the
  // module total.
  struct {
    const char* name;
    TDlImagePlan plan;
    std::vector<std::string> boxArgs;
    int modules;
    std::string counts;  // what the verdict must also say: a clean line needs no asking again
  } cases[] = {
      {"three modules, default window",
       DlImageWithModules({250, 0, 120}),
       {},
       3,
       "0 blocks damaged, 0 windows asked again"},
      {"three modules, 100 bytes a block, 3 a window",
       DlImageWithModules({250, 0, 120}),
       {"--buffer-size", "312", "--max-block-size", "104"},
       3,
       "0 blocks damaged, 0 windows asked again"},
      {"an empty module first, one block a window",
       DlImageWithModules({0, 300, 0}),
       {"--buffer-size", "200"},
       3,
       "0 blocks damaged, 0 windows asked again"},
      {"a transfer size and no name",
       transfer,
       {"--buffer-size", "1000"},
       2,
       "0 blocks damaged, 0 windows asked again"},
      {"thirty modules, window of 256 blocks kept as 1",
       DlImageWithModules(thirty),
       {"--buffer-size", "131072", "--max-block-size", "512"},
       30,
       "0 blocks damaged, 0 windows asked again"},
      {"no modules", TDlImagePlan{}, {}, 0, "0 blocks damaged, 0 windows asked again"},
      {"64 KB with every fifth datagram refused",
       DlImageWithModules({65536}),
       {"--nak-every", "5"},
       1,
       "0 blocks damaged, 0 windows asked again"},
      // The box takes a block only when its CRC-32 holds and asks for it again otherwise.
      {"a block damaged past the link's CRC is asked for again",
       DlImageWithModules({3000, 500}),
       {"--buffer-size", "1000", "--damage-block", "2"},
       2,
       "1 blocks damaged, 1 windows asked again"},
      {"the last block damaged",
       DlImageWithModules({1500}),
       {"--buffer-size", "4000", "--max-block-size", "1004", "--damage-block", "2"},
       1,
       "1 blocks damaged, 1 windows asked again"},
      {"windows of 2 blocks without a buffer size",
       DlImageWithModules({5000, 70}),
       {"--buffer-size", "0", "--max-block-size", "1000"},
       2,
       "0 blocks damaged, 0 windows asked again"},
  };
  // Image writes each plan to the same image.dl, and Run starts a new box and a new tool for every
  // row, so no row sees state left by another.
  for (const auto& c : cases) {
    const TRunResult r = Run(Image(c.plan), c.boxArgs);
    EXPECT_EQ(r.cli, 0) << c.name << "\n" << r.cliErr;
    EXPECT_EQ(r.box, 0) << c.name << "\n" << r.boxOut;
    // The verdict must begin with the module total; the damage counts follow it on the same line
    // and are checked separately below.
    EXPECT_EQ(
        Verdict(r.boxOut).rfind("dl box: all " + std::to_string(c.modules) + " modules matched", 0),
        0u)
        << c.name << ": " << r.boxOut;
    // find accepts the counts anywhere in the verdict line, after the "modules matched" part.
    EXPECT_NE(Verdict(r.boxOut).find(c.counts), std::string::npos) << c.name << ": " << r.boxOut;
    EXPECT_NE(r.cliOut.find("Download OK"), std::string::npos) << c.name << "\n" << r.cliOut;
  }
}

// The error paths a box can lead the tool into, with the texts the command line ends with.
TEST_F(DlDownload, ErrorPathsEndWithTheirTexts) {
  // All rows share one image of 2000, 0 and 900 bytes; only the box's behaviour differs between
  // them.
  const std::string image = Image(DlImageWithModules({2000, 0, 900}));
  struct {
    const char* name;
    std::vector<std::string> boxArgs;
    int cli;
    std::string last;
    std::string verdict;
  } cases[] = {
      {"first request with reason 2",
       {"--first-reason", "2"},
       1,
       "dsmcc 0053: Invalid software id",
       "dl box: FAILED: no block 0 of module 0"},
      {"another download's id",
       {"--wrong-download-id"},
       1,
       "dsmcc 0053: Invalid software id",
       "dl box: FAILED: no block 0 of module 0"},
      {"the first position past the module table",
       {"--request-module", "30"},
       1,
       "dsmcc 0053: Invalid software id",
       "dl box: FAILED: no block 0 of module 0"},
      {"a module far beyond the table",
       {"--request-module", "40000"},
       1,
       "dsmcc 0053: Invalid software id",
       "dl box: FAILED: no block 0 of module 0"},
      {"a block size with no room for data",
       {"--max-block-size", "3"},
       1,
       "dsmcc 0059: Block size too small",
       "dl box: FAILED: no DownloadInfoResponse"},
      {"a box that stops answering",
       {"--buffer-size", "1000", "--stop-after", "2"},
       1,
       "dsmcc 0110: Download interrupted, timed out",
       "dl box: stopped answering after 2 blocks"},
      {"a box that has enough early",
       {"--buffer-size", "1000", "--finish-after", "1"},
       0,
       "",
       "dl box: finished early after 1 blocks as asked"},
  };
  for (const auto& c : cases) {
    // The case's own options follow this one on the box's command line.
    std::vector<std::string> boxArgs = {"--answer-timeout-ms", "1000"};
    boxArgs.insert(boxArgs.end(), c.boxArgs.begin(), c.boxArgs.end());
    // The tool gets 30 s here rather than the fixture's 60 s.
    const TRunResult r = Run(image, boxArgs, {}, 30000);
    EXPECT_EQ(r.cli, c.cli) << c.name << "\n" << r.cliErr;
    // The last stderr line is compared only for rows where the tool fails; the finish-early row
    // exits 0 and has no error text.
    if (c.cli != 0) {
      EXPECT_EQ(r.cliLast, c.last) << c.name << "\n" << r.cliErr;
    }
    // The box must exit 1 in every row, including the one where the tool itself succeeds.
    EXPECT_EQ(r.box, 1) << c.name << "\n" << r.boxOut;
    EXPECT_EQ(Verdict(r.boxOut).rfind(c.verdict, 0), 0u) << c.name << ": " << r.boxOut;
  }
}

TEST_F(DlDownload, ARequestWithoutHardwareDescriptorIsOnlyAWarning) {
  // With -v the warning is looked for in stdout and stderr together, and the download must still
  // succeed on both sides.
  const TRunResult r = Run(Image(DlImageWithModules({700})), {"--no-hw-descriptor"}, {"-v"});
  EXPECT_EQ(r.cli, 0) << r.cliErr;
  EXPECT_NE((r.cliOut + r.cliErr).find("Warning: 0x57"), std::string::npos) << r.cliErr;
  EXPECT_EQ(r.box, 0) << r.boxOut;
}

// The image changes on disk while the download runs: truncated (a mapped image killed the
// tool with SIGBUS) or overwritten with another image (a mapped image sent a mix of both).
// The box gets the image as it was when the download started.
TEST_F(DlDownload, AnImageChangedOnDiskReachesTheBoxAsItWasAtTheStart) {
  // other keeps every module size but reverses each module's bytes, so an overwrite changes only
  // the content.
  const TDlImagePlan original = DlImageWithModules({65536, 65536, 65536, 65536, 65536, 65536});
  TDlImagePlan other = original;
  for (auto& m : other.modules) std::reverse(m.data.begin(), m.data.end());
  // Image rewrites the original at the same path each round, so the overwrite round starts from a
  // sound file again.
  for (const bool truncate : {true, false}) {
    SCOPED_TRACE(truncate ? "truncated" : "overwritten");
    const std::string image = Image(original);
    TSubprocess box;
    ASSERT_TRUE(box.Start({BuildTool("box-emulator"), "dl", "--repeat-ms", "100", image}));
    const auto pty = box.WaitForLine("PTY ", 5000);
    ASSERT_TRUE(pty);
    TSubprocess cli;
    // The loop below waits for the verbose "Send block" text on the tool's stderr.
    ASSERT_TRUE(cli.Start({BuildTool("brevant-cli"), "-v", "-d", pty->substr(4), image}, Env()));
    // Polling every 5 ms for up to 20 s holds back the change until blocks are already being sent.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (cli.Stderr().find("Send block") == std::string::npos && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(cli.Stderr().find("Send block"), std::string::npos) << cli.Stderr();
    if (truncate) {
      // The file is cut to 0 bytes while the tool is still sending from it.
      ASSERT_EQ(::truncate(image.c_str(), 0), 0);
    } else {
      ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(other)));
    }
    // An empty result from Wait(0) means the tool is still running, which proves the change landed
    // during the download and not after it.
    ASSERT_FALSE(cli.Wait(0)) << "the download ended before the image changed";
    EXPECT_EQ(cli.Wait(60000), 0) << cli.LastStderrLine();
    EXPECT_EQ(box.Wait(10000), 0) << box.Stdout();
    // All six modules must match the original image, not the truncated or overwritten file.
    EXPECT_EQ(Verdict(box.Stdout()).rfind("dl box: all 6 modules matched", 0), 0u) << box.Stdout();
  }
}

// Init refuses what it cannot use, before anything goes on the line.
TEST_F(DlDownload, InitFailuresNameThePortOrTheFile) {
  TPtyPair pty;
  // The slave side of this pair gives a port that opens, so in the first block the failure has to
  // come from the image.
  ASSERT_TRUE(pty.Create());
  // The broken image has 31 modules, one above the limit of 30.
  const std::string broken = tmp.File("broken.dl");
  ASSERT_TRUE(WriteFileBytes(
      broken, BuildBrokenDlImage(DlImageWithModules({10, 10}), TDlBreak::TooManyModules)));
  {
    TSubprocess cli;
    ASSERT_TRUE(cli.Start({BuildTool("brevant-cli"), "-d", pty.SlavePath(), broken}, Env()));
    EXPECT_EQ(cli.Wait(20000), 1);
    // The last stderr line names only the file; the check's reason appears earlier in the output.
    EXPECT_EQ(cli.LastStderrLine(), "Unable to open " + broken);
    EXPECT_NE((cli.Stdout() + cli.Stderr()).find("moduleCount 31 is above 30"), std::string::npos)
        << cli.Stderr();
  }
  {
    const std::string good = Image(DlImageWithModules({10}));
    TSubprocess cli;
    // This path is never created in the temp directory, so opening the port fails and the system's
    // error text is printed.
    ASSERT_TRUE(cli.Start({BuildTool("brevant-cli"), "-d", tmp.File("no-such-tty"), good}, Env()));
    EXPECT_EQ(cli.Wait(20000), 1);
    EXPECT_EQ(cli.LastStderrLine(), "Open " + tmp.File("no-such-tty") + " failed!");
    EXPECT_NE(cli.Stderr().find("No such file or directory"), std::string::npos) << cli.Stderr();
    // The image is not opened after the port failed.
    EXPECT_EQ((cli.Stdout() + cli.Stderr()).find("size: "), std::string::npos) << cli.Stderr();
  }
}

// A box that never speaks keeps the tool waiting until the user stops it.
TEST_F(DlDownload, ASilentBoxKeepsTheToolWaitingUntilInterrupted) {
  TSubprocess box;
  ASSERT_TRUE(
      box.Start({BuildTool("box-emulator"), "dl", "--silent", Image(DlImageWithModules({100}))}));
  const auto pty = box.WaitForLine("PTY ", 5000);
  ASSERT_TRUE(pty);
  TSubprocess cli;
  ASSERT_TRUE(
      cli.Start({BuildTool("brevant-cli"), "-d", pty->substr(4), tmp.File("image.dl")}, Env()));
  ASSERT_TRUE(cli.WaitForLine("Waiting for response", 10000)) << cli.Stdout() << cli.Stderr();
  // An empty result after 1.5 s means the tool is still waiting and has not timed out by itself.
  EXPECT_FALSE(cli.Wait(1500)) << "the tool gave up waiting for the box";
  const auto sent = Clock::now();
  cli.Signal(SIGINT);
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(cli.Wait(5000), 130);
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
  EXPECT_EQ(cli.LastStderrLine(), "Download aborted by user!");
  // The silent box does not end on its own, so it is stopped and reaped here.
  box.Signal(SIGTERM);
  EXPECT_TRUE(box.Wait(5000));
}

}  // namespace

namespace {

// The user stops a download in the middle of a block: the tool ends at once.
TEST_F(DlDownload, AnInterruptInTheMiddleOfABlockEndsTheToolAtOnce) {
  TSubprocess box;
  // At 19200 baud a 64 KB module is still being sent when the interrupt arrives.
  ASSERT_TRUE(box.Start({BuildTool("box-emulator"), "dl", "--baud", "19200", "--repeat-ms", "100",
                         Image(DlImageWithModules({65536}))}));
  const auto pty = box.WaitForLine("PTY ", 5000);
  ASSERT_TRUE(pty);
  TSubprocess cli;
  ASSERT_TRUE(
      cli.Start({BuildTool("brevant-cli"), "-d", pty->substr(4), tmp.File("image.dl")}, Env()));
  // Downloading... shows that blocks are already on the line, so the interrupt falls in the middle
  // of one.
  ASSERT_TRUE(cli.WaitForLine("Downloading...", 10000)) << cli.Stdout() << cli.Stderr();
  EXPECT_FALSE(cli.Wait(1000));  // a block of 16 KB takes about 9 s at this pace
  const auto sent = Clock::now();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(5000), 130);
  // The tool must end within 2 s of the signal, well before the block in flight could finish.
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
  EXPECT_EQ(cli.LastStderrLine(), "Download aborted by user!");
  box.Signal(SIGTERM);
  EXPECT_TRUE(box.Wait(5000));
}

}  // namespace

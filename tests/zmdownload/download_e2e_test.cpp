// The ".bin" download end to end: brevant-cli against the box emulator's bin role over a
// pseudo-terminal, the way the tool talks to a box.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/zmdownload/split_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One download: a box emulator on its own pseudo-terminal and brevant-cli on the other end,
// with settings, and work directories, kept in a temporary directory.
class TDownloadRun {
 public:
  TDownloadRun() {
    fs::create_directories(runtime);
    fs::create_directories(temp.File("config"));
  }

  bool StartBox(const std::string& image, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {BuildTool("box-emulator"), "bin"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    if (!box.Start(argv)) return false;
    const auto line = box.WaitForLine("PTY ", 10000);
    if (!line) return false;
    pty = line->substr(4);
    return true;
  }

  bool StartCli(const std::string& image) {
    return cli.Start({BuildTool("brevant-cli"), "-v", "-d", pty, image},
                     {"XDG_CONFIG_HOME=" + temp.File("config"), "HOME=" + temp.Path(),
                      "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + runtime});
  }

  // Waits until the tool has logged `text` (its log lines go to standard error).
  bool WaitForLog(const std::string& text, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (cli.Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Nothing of the tool's work directories is left.
  bool NoWorkFiles() const { return fs::is_empty(runtime); }

  std::string Image(std::size_t size, uint32_t seed = 1) {
    const std::string path = temp.File("image.bin");
    WriteFile(path, MakeImage(size, seed));
    return path;
  }

  TTempDir temp;
  const std::string runtime = temp.File("run");
  TSubprocess box, cli;
  std::string pty;
};

TEST(BinDownload, ImagesOfEverySizeArriveWhole) {
  struct {
    const char* name;
    std::size_t size;
    std::vector<std::string> boxOptions;
  } cases[] = {
      {"one byte", 1, {}},
      {"one full partition and an empty one", 65536, {}},
      {"a million bytes, 16 partitions", 1000000, {}},
      {"forced download, partitions asked last to first", 140000, {"--forced", "--reverse"}},
      {"partitions asked out of order and again", 140000, {"--order", "2,0,1,0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDownloadRun run;
    const std::string image = run.Image(c.size, static_cast<uint32_t>(c.size));
    ASSERT_TRUE(run.StartBox(image, c.boxOptions));
    ASSERT_TRUE(run.StartCli(image));

    EXPECT_EQ(run.cli.Wait(120000), 0) << run.cli.Stderr();
    EXPECT_EQ(run.box.Wait(30000), 0) << run.box.Stdout() << run.box.Stderr();
    EXPECT_NE(run.box.Stdout().find("BIN OK"), std::string::npos) << run.box.Stdout();
    EXPECT_NE(run.cli.Stderr().find("Downloading finished."), std::string::npos);
    EXPECT_TRUE(run.NoWorkFiles());
  }
}

TEST(BinDownload, ErrorPathsEndInTheirTexts) {
  struct {
    const char* name;
    std::vector<std::string> boxOptions;
    const char* want;
  } cases[] = {
      {"the box asks for image 1", {"--image", "1"}, "z5 :Server error"},
      {"a query for a partition the image does not have", {"--order", "0,3"}, "z5 :Server error"},
      {"a first packet of type 1", {"--first-packet", "01000000"}, "z0 :Unspecified error"},
      {"a first response packet with code 2",
       {"--first-packet", "09020000"},
       "z0 :Unspecified error"},
      {"no data request after a partition header", {"--no-data-request"}, "z0 :Unspecified error"},
      {"an empty packet in place of a query", {"--empty-after", "1"}, "z2 :Time out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDownloadRun run;
    const std::string image = run.Image(140000);
    ASSERT_TRUE(run.StartBox(image, c.boxOptions));
    ASSERT_TRUE(run.StartCli(image));

    EXPECT_EQ(run.cli.Wait(60000), 1) << run.cli.Stderr();
    EXPECT_EQ(run.cli.LastStderrLine(), c.want);
    EXPECT_EQ(run.box.Wait(30000), 1);
    EXPECT_TRUE(run.NoWorkFiles());
  }
}

TEST(BinDownload, TheBoxAsksAgainForAPartitionItCouldNotTake) {
  // The box refuses partition 1's data once (the tool's sender counts a refused file as
  // delivered), asks for partition 1 again, and the download completes.
  TDownloadRun run;
  const std::string image = run.Image(140000);
  ASSERT_TRUE(run.StartBox(image, {"--refuse-data-once", "1"}));
  ASSERT_TRUE(run.StartCli(image));

  EXPECT_EQ(run.cli.Wait(60000), 0) << run.cli.Stderr();
  EXPECT_EQ(run.box.Wait(30000), 0) << run.box.Stdout() << run.box.Stderr();
  EXPECT_NE(run.box.Stdout().find("all 3 partitions matched (140000 bytes), 1 asked again"),
            std::string::npos)
      << run.box.Stdout();
  const std::string& log = run.cli.Stderr();
  const std::string line = "Sending partition data of partition 1 in image 0.";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + line.size()), std::string::npos) << log;
  EXPECT_TRUE(run.NoWorkFiles());
}

TEST(BinDownload, InterruptInTheMiddleOfAPartitionLeavesNoWorkFiles) {
  TDownloadRun run;
  const std::string image = run.Image(3 * 65536 + 5);
  // Paced, a partition takes more than 30 s: the interrupt lands inside the first one.
  ASSERT_TRUE(run.StartBox(image, {"--baud", "19200"}));
  ASSERT_TRUE(run.StartCli(image));
  ASSERT_TRUE(run.WaitForLog("Sending partition data of partition 0 in image 0.", 30000))
      << run.cli.Stderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(run.NoWorkFiles());
  run.cli.Signal(SIGINT);

  EXPECT_EQ(run.cli.Wait(5000), 130);
  EXPECT_EQ(run.cli.LastStderrLine(), "Download aborted by user!");
  EXPECT_EQ(run.cli.Stderr().find("Partition data sent."), std::string::npos);
  EXPECT_TRUE(run.NoWorkFiles());
}

TEST(BinDownload, InterruptWhileTheBoxIsSilent) {
  TDownloadRun run;
  const std::string image = run.Image(100);
  ASSERT_TRUE(run.StartBox(image, {"--silent"}));
  ASSERT_TRUE(run.StartCli(image));
  // The split is done and the tool waits for the box's wake byte.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (run.NoWorkFiles() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(run.NoWorkFiles());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.cli.Signal(SIGINT);

  EXPECT_EQ(run.cli.Wait(5000), 130);
  EXPECT_EQ(run.cli.LastStderrLine(), "Download aborted by user!");
  EXPECT_TRUE(run.NoWorkFiles());
}

TEST(BinDownload, AFaultyLineNeverEndsInAFalseSuccess) {
  // Bit errors and lost bytes on the line: the tool reports success only when the box
  // received every partition intact, and at these rates both ends recover from every
  // fault.
  struct {
    const char* name;
    std::vector<std::string> line;
  } cases[] = {
      {"bit errors", {"--ber", "0.00005", "--seed", "1"}},
      {"bit errors, other seed", {"--ber", "0.00005", "--seed", "2"}},
      {"lost bytes", {"--drop", "0.0002", "--seed", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDownloadRun run;
    const std::string image = run.Image(140000);
    ASSERT_TRUE(run.StartBox(image, c.line));
    ASSERT_TRUE(run.StartCli(image));

    const auto cliStatus = run.cli.Wait(240000);
    ASSERT_TRUE(cliStatus);
    const auto boxStatus = run.box.Wait(60000);
    EXPECT_EQ(*cliStatus, 0) << run.cli.LastStderrLine() << "\n" << run.box.Stdout();
    if (*cliStatus == 0) {
      EXPECT_EQ(boxStatus, 0) << run.box.Stdout();
    } else {
      EXPECT_EQ(*cliStatus, 1);
      EXPECT_EQ(run.cli.LastStderrLine().rfind("z", 0), 0u) << run.cli.LastStderrLine();
    }
    EXPECT_TRUE(run.NoWorkFiles());
  }
}

}  // namespace

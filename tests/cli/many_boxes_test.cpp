// brevant-cli with a box on each of several lines, end to end against box emulators: each
// download goes its own way, and the command says how each ended.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TBox {
  std::unique_ptr<TSubprocess> process = std::make_unique<TSubprocess>();
  std::string pty;
};

TBox StartBox(const std::vector<std::string>& args) {
  TBox box;
  const auto pty = StartBoxEmulator(*box.process, args);
  EXPECT_TRUE(pty) << box.process->Stderr();
  if (pty) box.pty = *pty;
  return box;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ManyBoxes : public ::testing::Test {
 protected:
  // Three boxes on one ".dl" image: one takes it, one ends the tool's first block with END,
  // one hangs up the line in the middle of that block.
  void StartThree() {
    image = tmp.File("image.dl");
    ASSERT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules({3000, 500}))));
    boxes.push_back(StartBox({"dl", "--buffer-size", "1000", image}));
    boxes.push_back(StartBox({"dl", "--strict", "--end-at", "message:2:1", image}));
    boxes.push_back(StartBox({"dl", "--strict", "--hangup-at", "message:2:1", image}));
  }
  std::vector<std::string> CliArgs(std::vector<std::string> extra) {
    std::vector<std::string> argv = {BuildTool("brevant-cli")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const TBox& b : boxes) {
      argv.push_back("-d");
      argv.push_back(b.pty);
    }
    argv.push_back(image);
    return argv;
  }

  TTempDir tmp;
  std::string image;
  std::vector<TBox> boxes;
  // What each box's download must end with.
  const std::vector<int> wantExit = {0, 1, 1};
  const std::vector<std::string> wantError = {
      "", "dsmcc 0113: ", "dsmcc 0111: Download interrupted, corrupted"};
  // And the kind of failure the end event names (null: none).
  const std::vector<const char*> wantFailure = {nullptr, "protocol", "line-failed"};
};

TEST_F(ManyBoxes, EachBoxEndsItsOwnWayAndTheTableSaysHow) {
  StartThree();
  TSubprocess cli;
  const auto start = Clock::now();
  ASSERT_TRUE(cli.Start(CliArgs({})));
  EXPECT_EQ(cli.Wait(60000), 1) << cli.Stdout() << cli.Stderr();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(boxes[0].process->Wait(10000), 0) << boxes[0].process->Stdout();
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].process->Wait(10000), 1) << boxes[i].process->Stdout();
  }

  // The table at the end: a row per box, in the order the lines were named.
  const std::vector<std::string> lines = Lines(cli.Stdout());
  std::size_t header = 0;
  while (header < lines.size() && lines[header].rfind("DEVICE", 0) != 0) ++header;
  ASSERT_LT(header + boxes.size(), lines.size() + 1) << cli.Stdout();
  const char* const results[] = {"OK", "failed", "failed"};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    std::istringstream row(lines[header + 1 + i]);
    std::string device, result, seconds, unit;
    row >> device >> result >> seconds >> unit;
    std::string error;
    std::getline(row, error);
    EXPECT_EQ(device, boxes[i].pty) << lines[header + 1 + i];
    EXPECT_EQ(result, results[i]) << lines[header + 1 + i];
    EXPECT_EQ(unit, "s");
    EXPECT_EQ(error.empty() ? "" : error.substr(2), wantError[i]) << lines[header + 1 + i];
  }
  // Before the table, one line per state change, led by the box's line.
  EXPECT_NE(cli.Stdout().find(boxes[1].pty + ": Downloading..."), std::string::npos);
  EXPECT_NE(cli.Stdout().find(boxes[2].pty + ": Download error: " + wantError[2]),
            std::string::npos)
      << cli.Stdout();
}

TEST_F(ManyBoxes, JsonLinesForEveryStateProgressAndEnd) {
  StartThree();
  TSubprocess cli;
  ASSERT_TRUE(cli.Start(CliArgs({"--json"})));
  EXPECT_EQ(cli.Wait(60000), 1) << cli.Stderr();

  std::map<std::string, std::vector<TJsonValue>> events;
  for (const std::string& line : Lines(cli.Stdout())) {
    const auto event = ParseJson(line);
    ASSERT_TRUE(event) << "no JSON: " << line;
    ASSERT_EQ(event->kind, TJsonValue::TKind::Object) << line;
    for (const char* key :
         {"event", "device", "state", "status", "channels", "error", "seconds", "exit"}) {
      EXPECT_TRUE(event->Has(key)) << key << " missing: " << line;
    }
    ASSERT_EQ((*event)["channels"].items.size(), 3u) << line;
    for (const TJsonValue& channel : (*event)["channels"].items) {
      EXPECT_EQ(channel["title"].kind, TJsonValue::TKind::String) << line;
      EXPECT_EQ(channel["position"].kind, TJsonValue::TKind::Number) << line;
      EXPECT_EQ(channel["maximum"].kind, TJsonValue::TKind::Number) << line;
    }
    events[(*event)["device"].text].push_back(*event);
  }
  ASSERT_EQ(events.size(), boxes.size()) << cli.Stdout();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(boxes[i].pty);
    const std::vector<TJsonValue>& e = events[boxes[i].pty];
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e.front()["event"].text, "state");
    // One end, the last, with the box's exit and error; none before it carries an exit.
    EXPECT_EQ(e.back()["event"].text, "end");
    EXPECT_EQ(e.back()["exit"].number, wantExit[i]);
    EXPECT_EQ(e.back()["error"].text, wantError[i]);
    if (wantFailure[i] == nullptr) {
      EXPECT_EQ(e.back()["failure"].kind, TJsonValue::TKind::Null);
    } else {
      EXPECT_EQ(e.back()["failure"].text, wantFailure[i]);
    }
    for (std::size_t k = 0; k + 1 < e.size(); ++k) {
      EXPECT_FALSE(e[k].Has("failure")) << "only the end tells the failure";
      EXPECT_NE(e[k]["event"].text, "end");
      EXPECT_EQ(e[k]["exit"].kind, TJsonValue::TKind::Null);
      // Progress at most once per tick of 200 ms, and time runs forward.
      EXPECT_LE(e[k]["seconds"].number, e[k + 1]["seconds"].number);
      if (e[k + 1]["event"].text == "progress") {
        EXPECT_GE(e[k + 1]["seconds"].number - e[k]["seconds"].number, 0.15);
      }
    }
    EXPECT_EQ(e.back()["state"].number, wantExit[i] == 0 ? 4 : 5);
  }
}

// Ctrl-C stops every download: each session aborted, each port released (the boxes see the
// line closed), each work directory removed.
TEST(ManyBoxesInterrupted, EveryBoxIsStoppedAndNothingIsLeft) {
  TTempDir tmp;
  const std::string image = tmp.File("image.bin");
  ASSERT_TRUE(WriteFileBytes(image, std::vector<uint8_t>(200000, 0x5A)));
  std::vector<TBox> boxes;
  for (int i = 0; i < 2; ++i)
    boxes.push_back(StartBox({"bin", "--strict", "--silent-at", "start", image}));
  const std::string runtime = tmp.File("run");
  std::filesystem::create_directories(runtime);
  TSubprocess cli;
  ASSERT_TRUE(cli.Start({BuildTool("brevant-cli"), "-d", boxes[0].pty, "-d", boxes[1].pty, image},
                        {"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + runtime}));
  for (const TBox& b : boxes) {
    ASSERT_TRUE(cli.WaitForLine(b.pty + ": Waiting for response", 10000)) << cli.Stdout();
  }
  EXPECT_FALSE(std::filesystem::is_empty(runtime));  // the splits' work files are there
  const auto sent = Clock::now();
  cli.Signal(SIGINT);
  EXPECT_EQ(cli.Wait(5000), 130) << cli.Stderr();
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
  EXPECT_TRUE(std::filesystem::is_empty(runtime));
  for (const TBox& b : boxes) {
    EXPECT_NE(cli.Stdout().find(b.pty), std::string::npos);
    // A strict box that stopped speaking ends when the tool has closed its end of the line.
    EXPECT_TRUE(b.process->Wait(5000)) << "the port was not released";
  }
  EXPECT_NE(cli.Stdout().find("stopped"), std::string::npos) << cli.Stdout();
}

}  // namespace

// build/zmtool against lrzsz, the ZModem programs of the distribution: sz sends to our
// receiver, our sender sends to rz. Each program has a pseudo-terminal of its own, sz and
// rz on theirs as on a login line, and the line relay joins the two.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/pty_pair.h"
#include "tests/support/subprocess.h"
#include "tests/zmodem/zmodem_wire.h"
#include "tools/line/line_relay.h"

namespace {

using Bytes = TWire::Bytes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kSz = "/usr/bin/sz";
const char* const kRz = "/usr/bin/rz";
constexpr int kTransferBoundMs = 10000;  // a clear line takes well under a second
constexpr int kHangMs = 30000;           // past this both programs are killed

const std::size_t kSizes[] = {0, 1, 1024, 200000};

// Every byte the escaping and the line treat specially, ZDLE, XON, XOFF and CR in both
// halves, mixed about half and half with other bytes.
Bytes Content(std::size_t size) {
  const uint8_t special[] = {0x18, 0x11, 0x13, 0x0D, 0x98, 0x91, 0x93, 0x8D};
  Bytes data = TWire::Pattern(size, uint32_t(size) + 17);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] & 0x01) data[i] = special[(data[i] >> 1) % 8];
  }
  return data;
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two pseudo-terminals joined by the relay: `peer` for sz or rz, `ours` for zmtool.
struct TLine {
  TPtyPair peer, ours;
  std::unique_ptr<TLineRelay> relay;
  bool Create() {
    if (!peer.Create() || !ours.Create()) return false;
    relay = std::make_unique<TLineRelay>(peer.MasterFd(), ours.MasterFd(), 0, TLineFaults{},
                                         TLineFaults{}, 1);
    relay->Start();
    return true;
  }
};

// The program with its standard input and output on the terminal `tty`, working in `dir`.
bool StartOnTerminal(TSubprocess& process, const std::string& dir, const std::string& tty,
                     const std::vector<std::string>& argv) {
  std::vector<std::string> sh = {"/bin/sh",
                                 "-c",
                                 "cd \"$1\" && tty=\"$2\" && shift 2 && exec \"$@\" <\"$tty\" "
                                 ">\"$tty\"",
                                 "sh",
                                 dir,
                                 tty};
  sh.insert(sh.end(), argv.begin(), argv.end());
  return process.Start(sh);
}

// Whether the first side has put its first header on the line: the terminal of the other
// side (held open by the test, which reads nothing from it) has bytes waiting. Starting
// the second program only then keeps its own terminal set-up from flushing them.
bool Spoke(const TPtyPair& to) {
  pollfd p = {to.SlaveFd(), POLLIN, 0};
  return poll(&p, 1, kTransferBoundMs) == 1;
}

struct TRun {
  std::optional<int> ours, peer;
  double seconds;
};

// Waits for both programs; the time runs from the start of the second one.
TRun Finish(TSubprocess& ours, TSubprocess& peer, Clock::time_point start) {
  const auto left = [&] {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return std::max(0, kHangMs - int(spent.count()));
  };
  TRun run;
  run.ours = ours.Wait(left());
  run.peer = peer.Wait(left());
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

class LrzszTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kSz, kRz}) {
      ASSERT_EQ(access(program, X_OK), 0)
          << program << " is missing: these tests need lrzsz (scripts/install-deps.sh installs it)";
    }
    ASSERT_TRUE(fs::exists(BuildTool("zmtool"))) << BuildTool("zmtool");
  }
};

TEST_F(LrzszTest, SzSendsToOurReceiver) {
  struct TCase {
    std::size_t size;
    std::string name;
  };
  std::vector<TCase> cases;
  for (std::size_t size : kSizes) cases.push_back({size, "data.bin"});
  // sz writes the name before the size: this one takes its file information past 128 bytes.
  cases.push_back({1024, std::string(200, 'n') + ".bin"});
  for (const auto& [size, name] : cases) {
    const std::string what = std::to_string(size) + " bytes named " + name;
    TTempDir dir;
    const Bytes data = Content(size);
    WriteFile(dir.File(name), data);
    TLine line;
    ASSERT_TRUE(line.Create()) << what;
    // Exactly the size sz announces after the file name.
    TSubprocess ours, sz;
    ASSERT_TRUE(ours.Start({BuildTool("zmtool"), "receive", dir.File("out"), "-d",
                            line.ours.SlavePath(), "--capacity", std::to_string(size)}));
    ASSERT_TRUE(Spoke(line.peer)) << what << ": no invitation from zmtool";
    const auto start = Clock::now();
    ASSERT_TRUE(StartOnTerminal(sz, dir.Path(), line.peer.SlavePath(), {kSz, name}));
    const TRun run = Finish(ours, sz, start);
    ASSERT_TRUE(run.ours.has_value() && run.peer.has_value())
        << what << ": still running\nzmtool: " << ours.Stderr() << "\nsz: " << sz.Stderr();
    EXPECT_EQ(*run.ours, 0) << what << ": " << ours.Stderr();
    EXPECT_EQ(*run.peer, 0) << what << ": " << sz.Stderr();
    EXPECT_TRUE(ReadFile(dir.File("out")) == data) << what;
    EXPECT_LT(run.seconds, kTransferBoundMs / 1000.0) << what;
    std::printf("sz -> zmtool receive, %zu bytes, a name of %zu characters: %.2f s\n", size,
                name.size(), run.seconds);
  }
}

TEST_F(LrzszTest, RzReceivesFromOurSender) {
  for (std::size_t size : kSizes) {
    const std::string what = std::to_string(size) + " bytes";
    TTempDir in, out;
    const Bytes data = Content(size);
    WriteFile(in.File("data.bin"), data);
    TLine line;
    ASSERT_TRUE(line.Create()) << what;
    TSubprocess rz, ours;
    ASSERT_TRUE(StartOnTerminal(rz, out.Path(), line.peer.SlavePath(), {kRz}));
    ASSERT_TRUE(Spoke(line.ours)) << what << ": no invitation from rz";
    const auto start = Clock::now();
    ASSERT_TRUE(ours.Start(
        {BuildTool("zmtool"), "send", in.File("data.bin"), "-d", line.ours.SlavePath()}));
    const TRun run = Finish(ours, rz, start);
    ASSERT_TRUE(run.ours.has_value() && run.peer.has_value())
        << what << ": still running\nzmtool: " << ours.Stderr() << "\nrz: " << rz.Stderr();
    EXPECT_EQ(*run.ours, 0) << what << ": " << ours.Stderr();
    EXPECT_EQ(*run.peer, 0) << what << ": " << rz.Stderr();
    // Our file information carries the size where a name would stand: rz names the file
    // after it, and the directory holds nothing else.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out.Path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{std::to_string(size)}) << what;
    EXPECT_TRUE(ReadFile(out.File(std::to_string(size))) == data) << what;
    EXPECT_LT(run.seconds, kTransferBoundMs / 1000.0) << what;
    std::printf("zmtool send -> rz, %zu bytes: %.2f s\n", size, run.seconds);
  }
}

}  // namespace

// build/zmtool end to end: two copies talk over pseudo-terminals joined by the line relay.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/posix/pty_pair.h"
#include "tests/support/subprocess.h"
#include "tests/zmodem/zmodem_wire.h"
#include "tools/line/line_relay.h"

namespace {

using Bytes = TWire::Bytes;
namespace fs = std::filesystem;

// Uses the build directory from BREVANT_BUILD_DIR, or the current directory when that variable is
// unset, so the test runs both from a build tree and from where the binary was built.
std::string Zmtool() {
  const char* dir = std::getenv("BREVANT_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/zmtool";
}

// Each test gets its own scratch directory, named from the process id and the test name so that
// parallel runs and separate tests do not share files; TearDown removes it with everything the
// tools wrote.
class ZmtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Dir = fs::temp_directory_path() /
            ("zmtool_test_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_Dir);
    // An assertion in SetUp stops the test before any case runs when the tool binary is absent.
    ASSERT_TRUE(fs::exists(Zmtool())) << Zmtool();
  }
  void TearDown() override { fs::remove_all(m_Dir); }

  std::string Path(const std::string& name) const { return (m_Dir / name).string(); }
  static void Write(const std::string& path, const Bytes& data) {
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // any subprocess opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this a variable definition rather than
    // a function declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path m_Dir;
};

// Two pseudo-terminals joined by a relay with no faults; the tests give a's slave side to the
// sender and b's slave side to the receiver.
struct TPair {
  TPtyPair a, b;
  std::unique_ptr<TLineRelay> relay;
  bool Create() {
    if (!a.Create() || !b.Create()) return false;
    relay = std::make_unique<TLineRelay>(a.MasterFd(), b.MasterFd(), 0, TLineFaults{},
                                         TLineFaults{}, 1);
    relay->Start();
    return true;
  }
};

// Each case gives the file size, the --capacity option (left out when the string is empty) and the
// two exit statuses; a refused file leaves the sender at 0 and the receiver at 3.
TEST_F(ZmtoolTest, SendAndReceiveBetweenTwoCopies) {
  const struct {
    const char* what;
    std::size_t size;
    std::string capacity;  // empty: the default
    int sendStatus, receiveStatus;
  } cases[] = {
      {"20000 bytes", 20000, "", 0, 0},
      {"empty file", 0, "", 0, 0},
      {"exactly the capacity", 1024, "1024", 0, 0},
      {"refused above the capacity", 1025, "1024", 0, 3},
  };
  for (const auto& c : cases) {
    // A fresh line for each case, so no bytes left over from the case before reach the next pair
    // of tools.
    TPair line;
    ASSERT_TRUE(line.Create());
    const Bytes data = TWire::Pattern(c.size, 99);
    Write(Path("in"), data);
    // Removed first so that an output file from an earlier case can neither pass the content check
    // nor fail the check that a refused file leaves none.
    fs::remove(Path("out"));
    std::vector<std::string> receiveArgs = {Zmtool(), "receive", Path("out"), "-d",
                                            line.b.SlavePath()};
    if (!c.capacity.empty()) {
      receiveArgs.push_back("--capacity");
      receiveArgs.push_back(c.capacity);
    }
    TSubprocess receiver, sender;
    ASSERT_TRUE(receiver.Start(receiveArgs));
    ASSERT_TRUE(sender.Start({Zmtool(), "send", Path("in"), "-d", line.a.SlavePath()}));
    const auto sent = sender.Wait(60000);
    const auto received = receiver.Wait(60000);
    // An empty result from Wait fails the case instead of reading a status that is not there.
    ASSERT_TRUE(sent.has_value()) << c.what;
    ASSERT_TRUE(received.has_value()) << c.what;
    EXPECT_EQ(*sent, c.sendStatus) << c.what << ": " << sender.Stderr();
    EXPECT_EQ(*received, c.receiveStatus) << c.what << ": " << receiver.Stderr();
    if (c.receiveStatus == 0) {
      EXPECT_TRUE(Read(Path("out")) == data) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(Path("out"))) << c.what;
    }
  }
}

// Here the test itself plays the far end on a single pseudo-terminal, with no relay.
TEST_F(ZmtoolTest, FailuresExitNonZero) {
  // A receiver that cancels: the send fails with status 1.
  {
    TPtyPair pty;
    ASSERT_TRUE(pty.Create());
    Write(Path("in"), TWire::Pattern(100));
    TSubprocess sender;
    ASSERT_TRUE(sender.Start({Zmtool(), "send", Path("in"), "-d", pty.SlavePath()}));
    // Wait for the ZFILE, then cancel.
    pollfd p = {pty.MasterFd(), POLLIN, 0};
    // The contents of the first read are not parsed; any bytes from the sender show that it has
    // started, and the read drains up to 512 of them before the cancel goes out.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    uint8_t junk[512];
    ASSERT_GT(read(pty.MasterFd(), junk, sizeof junk), 0);
    const uint8_t cancel[5] = {0x18, 0x18, 0x18, 0x18, 0x18};
    ASSERT_EQ(write(pty.MasterFd(), cancel, sizeof cancel), 5);
    const auto status = sender.Wait(30000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << sender.Stderr();
  }
  // A sender that cancels: the receive fails with status 3.
  {
    TPtyPair pty;
    ASSERT_TRUE(pty.Create());
    TSubprocess receiver;
    ASSERT_TRUE(receiver.Start({Zmtool(), "receive", Path("out"), "-d", pty.SlavePath()}));
    pollfd p = {pty.MasterFd(), POLLIN, 0};
    // The receiver speaks first, so any readable byte means it is running and listening before the
    // cancel is written.
    ASSERT_EQ(poll(&p, 1, 10000), 1);  // its ZRINIT
    const uint8_t cancel[5] = {0x18, 0x18, 0x18, 0x18, 0x18};
    ASSERT_EQ(write(pty.MasterFd(), cancel, sizeof cancel), 5);
    const auto status = receiver.Wait(30000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 3) << receiver.Stderr();
  }
  // Usage and device errors.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"send"}, 4},
      {{"send", Path("in")}, 4},
      {{"fetch", Path("in"), "-d", "/dev/null"}, 4},
      {{"receive", Path("out"), "-d", "/dev/null", "--capacity", "-1"}, 4},
      {{"send", Path("missing"), "-d", Path("no-such-device")}, 5},
      {{"send", Path("in"), "-d", "/dev/null"}, 5},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {Zmtool()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    TSubprocess tool;
    // Each case runs on its own with a 10-second limit; the failure message shows the first
    // argument and the tool's error output.
    ASSERT_TRUE(tool.Start(argv));
    const auto status = tool.Wait(10000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status) << c.args[0] << " " << tool.Stderr();
  }
}

}  // namespace

/*
 * Runs whole download sessions end to end. Each session's dialogue talks to a scripted fake box
 * over a pseudo-terminal, and the test thread pumps the queue dispatcher until the session reaches
 * a final state. The tests then check the state, the error text, the progress bars and the box's
 * recorded calls. After the session is destroyed they also check that the serial device is free
 * and that no work files are left. SetUp points TMPDIR at a directory owned by the test, so "that
 * directory is empty" means "no work files remain". MakeSession must come before Init and Start,
 * because it installs the link factory that sets box.
 */
#include "zmdownload/zmodem_sdl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/pty_pair.h"
#include "session/dispatcher.h"
#include "session/log_ring.h"
#include "tests/support/subprocess.h"
#include "tests/zmdownload/fake_link.h"
#include "tests/zmdownload/split_fixture.h"

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

const TBytes kChooseImage0 = {3, 0, 0, 0};
const TBytes kDataRequest = {9, 1, 0, 0};

// Sessions run on a worker with the test thread as their main thread, over a pseudo-terminal
// as their serial device; work directories go into a temporary directory of the test's own.
class ZModemSessionTest : public ::testing::Test {
 protected:
  // Both XDG_RUNTIME_DIR and TMPDIR are saved and cleared, and then only TMPDIR is set, to the
  // test's own directory, so the session's work directory can only land there; TearDown puts the
  // saved values back.
  void SetUp() override {
    ASSERT_TRUE(pty.Create());
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      if (const char* v = getenv(name)) saved.emplace_back(name, v);
      unsetenv(name);
    }
    setenv("TMPDIR", work.Path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    // Clears the current session that MakeSession set, so it is not left pointing at a destroyed
    // session.
    SetCurrentSession(nullptr);
  }

  // A session whose dialogue talks to a scripted box; `script` fills the box's part.
  std::unique_ptr<TZModemSDl> MakeSession(std::function<void(TFakeBoxLink&, TBytePort&)> script) {
    // The second argument is a link factory that receives the session's byte port; it creates the
    // fake box, keeps a raw pointer to it in box while the session owns the link, and lets script
    // queue the box's packets.
    auto session = std::make_unique<TZModemSDl>(TSessionContext{&dispatcher, nullptr, &log},
                                                [this, script](TBytePort& port) {
                                                  auto link = std::make_unique<TFakeBoxLink>();
                                                  box = link.get();
                                                  if (script) script(*link, port);
                                                  return link;
                                                });
    SetCurrentSession(session.get());
    return session;
  }

  void RunToEnd(TZModemSDl& s) {
    // Pumps the dispatcher until the session reaches a final state, then keeps pumping in 5-unit
    // slices for up to five seconds until the worker reports it has finished, so the checks that
    // follow see a finished worker.
    dispatcher.RunFor(20000, [&] { return IsFinalState(s.GetState()); });
    ASSERT_TRUE(IsFinalState(s.GetState()));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!s.WorkerFinished() && std::chrono::steady_clock::now() < end) {
      dispatcher.RunFor(5);
    }
  }

  std::string Error(const TZModemSDl& s) {
    std::string text;
    s.GetError(text);
    return text;
  }

  // The device is free again once the session has closed it (the port locks it while open).
  bool PortReleased() {
    TSerialPort again;
    return again.Open(pty.SlavePath());
  }

  std::string Image(std::size_t size) {
    // Each call rewrites the same image.bin with a MakeImage pattern of the given size and returns
    // its path.
    const std::string path = files.File("image.bin");
    WriteFile(path, MakeImage(size));
    return path;
  }

  TPtyPair pty;
  TTempDir work, files;
  std::vector<std::pair<std::string, std::string>> saved;
  TQueueDispatcher dispatcher;
  TLogRing log;
  TFakeBoxLink* box = nullptr;  // owned by the session
};

// Each result code of the dialogue: its text, byte for byte, and its kind.
TEST_F(ZModemSessionTest, ReportErrorUsesTheSessionsOwnTable) {
  using K = TFailureKind;
  // Codes 0 to 6 have fixed texts and kinds; 7 and -1 fall outside that range and get only the
  // "z<code> :" prefix with kind Unknown.
  const struct {
    int32_t code;
    const char* text;
    TFailureKind kind;
  } cases[] = {
      {0, "z0 :Unspecified error", K::Protocol},
      {1, "z1 :No error", K::Unknown},  // the dialogue's success: never reported
      {2, "z2 :Time out", K::BoxSilent},
      {3, "z3 :Out of memory", K::Internal},
      {4, "z4 :Connection lost", K::LineFailed},
      {5, "z5 :Server error", K::WorkSpace},
      {6, "z6 :Partition error", K::ImageBroken},
      {7, "z7 :", K::Unknown},
      {-1, "z-1 :", K::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A session built with only a dispatcher is enough here, because ReportError is called without
    // Init.
    TZModemSDl s({&dispatcher});
    s.ReportError(c.code);
    std::string text;
    TFailureKind kind = K::None;
    // GetError returns the stored code and fills in text and kind; ReportError also moves the
    // state to StateError, even for code 1.
    EXPECT_EQ(s.GetError(text, kind), c.code);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(s.GetState(), StateError);
  }
}

TEST_F(ZModemSessionTest, InitNamesTheBarsAndOpensThePort) {
  auto s = MakeSession({});
  // Init returns nonzero on success and leaves the state at StateInit with the port open; the
  // three bars already have their titles and maxima at this point.
  ASSERT_NE(s->Init("image.bin", pty.SlavePath()), 0);
  EXPECT_EQ(s->GetState(), StateInit);
  EXPECT_EQ(s->ImageFileName, "image.bin");
  EXPECT_TRUE(s->PortOpen());
  TSDLProgress_t p[3];
  s->CopyProgress(p);
  EXPECT_EQ(p[0].Title, "Open File");
  EXPECT_EQ(p[0].Max, 15);
  EXPECT_EQ(p[1].Title, "Download progress");
  EXPECT_EQ(p[1].Max, 14);
  EXPECT_EQ(p[2].Title, "Download partion %");
  EXPECT_EQ(p[2].Max, 100);
  // While the session lives, its port holds the device, so a second Open fails; destroying the
  // session frees it again.
  EXPECT_FALSE(PortReleased());
  s.reset();
  EXPECT_TRUE(PortReleased());
}

TEST_F(ZModemSessionTest, APortThatCannotBeOpenedFailsInitBeforeAnySplit) {
  auto s = MakeSession({});
  // Init returns 0 when the device cannot be opened; the error text is generic, and only the last
  // log line names the device path.
  EXPECT_EQ(s->Init(Image(10), "/dev/nonexistent-serial-device"), 0);
  EXPECT_EQ(s->GetState(), StateError);
  EXPECT_EQ(Error(*s), "Can't open selected device.");
  std::vector<std::string> lines;
  log.Drain([&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("/dev/nonexistent-serial-device"), std::string::npos) << lines.back();
  // box is still null, so the link factory was never called.
  EXPECT_EQ(box, nullptr);
  s.reset();
  EXPECT_TRUE(fs::is_empty(work.Path()));
}

TEST_F(ZModemSessionTest, DownloadEndsOkAndLeavesNoWorkFilesWhateverThePartitionCount) {
  // partitions is size/65536 + 1: 65537 gives 1 + 1 = 2, and 17 × 65536 + 3 gives 17 + 1 = 18.
  for (std::size_t size : {std::size_t{65537}, std::size_t{17} * 65536 + 3}) {
    SCOPED_TRACE(size);
    const int partitions = static_cast<int>(size / 65536 + 1);
    std::string workPath;
    // The box chooses image 0, then for each partition i it sends {7, i, 0, 0} followed by a data
    // request.
    auto s = MakeSession([&](TFakeBoxLink& link, TBytePort&) {
      link.Box(kChooseImage0);
      for (int i = 0; i < partitions; ++i) {
        link.Box({7, static_cast<uint8_t>(i), 0, 0});
        link.Box(kDataRequest);
      }
    });
    ASSERT_NE(s->Init(Image(size), pty.SlavePath()), 0);
    // The split is visible while the session waits for the box.
    box->onDiscard = [&] { workPath = s->WorkDir().Path(); };
    s->Start();
    RunToEnd(*s);
    EXPECT_EQ(s->GetState(), StateOk) << Error(*s);
    ASSERT_FALSE(workPath.empty());
    // The tool sends once per box packet, 1 + 2 × partitions times: 5 for two partitions and 37
    // for eighteen.
    EXPECT_EQ(box->sent.size(), static_cast<std::size_t>(1 + 2 * partitions));
    // The stop flag is cleared before the box is waited for.
    ASSERT_GE(box->calls.size(), 2u);
    EXPECT_EQ(box->calls[0], "stop=0");
    EXPECT_EQ(box->calls[1], "discard");
    TSDLProgress_t p[3];
    s->CopyProgress(p);
    // Bar 1's maximum becomes the partition count, replacing the 14 that Init set, and the bar
    // ends full.
    EXPECT_EQ(p[1].Max, partitions);
    EXPECT_EQ(p[1].Pos, partitions);
    s.reset();
    // Destroying the session deletes the work directory that onDiscard recorded and releases the
    // port.
    EXPECT_FALSE(fs::exists(workPath));
    EXPECT_TRUE(fs::is_empty(work.Path()));
    EXPECT_TRUE(PortReleased());
  }
}

TEST_F(ZModemSessionTest, FailuresEndInTheirTextAndLeaveNoWorkFiles) {
  struct {
    const char* name;
    std::vector<TBytes> packets;
    std::size_t imageSize;
    bool missingImage;
    std::string want;
  } cases[] = {
      {"image 1 asked for", {{3, 0, 1, 0}}, 100, false, "z5 :Server error"},
      {"wrong first packet", {{1, 0, 0, 0}}, 100, false, "z0 :Unspecified error"},
      {"no data request",
       {kChooseImage0, {7, 0, 0, 0}, {7, 0, 0, 0}},
       100,
       false,
       "z0 :Unspecified error"},
      {"image missing", {}, 0, true, ""},
      {"image too large",
       {},
       kMaxImageSize + 1,
       false,
       "Image too large: 16,646,143 bytes at most"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This path is never created, so the "image missing" case opens a file that does not exist.
    std::string image = files.File("missing.bin");
    // Sizes above 1000 mark the "too large" case: truncate gives the file kMaxImageSize + 1 bytes
    // without writing them.
    if (c.imageSize > 1000) {
      image = files.File("large.bin");
      WriteFile(image, {});
      ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(c.imageSize)), 0);
    } else if (!c.missingImage) {
      image = Image(c.imageSize);
    }
    auto s = MakeSession([&](TFakeBoxLink& link, TBytePort&) {
      for (const auto& p : c.packets) link.Box(p);
    });
    ASSERT_NE(s->Init(image, pty.SlavePath()), 0);
    s->Start();
    RunToEnd(*s);
    EXPECT_EQ(s->GetState(), StateError);
    const std::string want =
        c.missingImage ? "Could not open the input file " + image + "." : c.want;
    EXPECT_EQ(Error(*s), want);
    if (c.packets.empty()) {
      EXPECT_TRUE(box->calls.empty());  // the box was never waited for
    }
    s.reset();
    EXPECT_TRUE(fs::is_empty(work.Path()));
    EXPECT_TRUE(PortReleased());
  }
}

TEST_F(ZModemSessionTest, AbortInTheMiddleOfAPartitionLeavesNoWorkFileAndAClosedPort) {
  std::atomic<bool> inData{false};
  std::string workPath;
  std::unique_ptr<TZModemSDl> s;
  s = MakeSession([&](TFakeBoxLink& link, TBytePort& port) {
    link.Box(kChooseImage0);
    link.Box({7, 0, 0, 0});
    link.Box(kDataRequest);
    // onSend runs after each send; only a send whose hint is 400 records the work path, raises
    // inData and then blocks on a read of the session's own port.
    link.onSend = [&, l = &link, p = &port] {
      if (l->sent.back().hint != 400) return;
      workPath = s->WorkDir().Path();
      inData.store(true);
      // The partition is on its way: the line waits for the box, until the session stops.
      uint8_t byte;
      p->Read(&byte, 1, TBytePort::kNoTimeout);
    };
  });
  ASSERT_NE(s->Init(Image(3 * 65536), pty.SlavePath()), 0);
  s->Start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!inData.load() && std::chrono::steady_clock::now() < end) dispatcher.RunFor(5);
  ASSERT_TRUE(inData.load());
  // At that point the first partition's file 0/0.dat exists in the work directory.
  EXPECT_TRUE(fs::exists(workPath + "0/0.dat"));

  // Abort is called from the test thread while the worker is still blocked, and the state is
  // StateAborted right away; destruction then removes the work directory and closes the port.
  s->Abort();
  EXPECT_EQ(s->GetState(), StateAborted);
  s.reset();
  EXPECT_FALSE(fs::exists(workPath));
  EXPECT_TRUE(fs::is_empty(work.Path()));
  EXPECT_TRUE(PortReleased());
}

}  // namespace

/*
 * Checks the wizard's plain functions and the view a face reads of a session: the file kind taken
 * from a suffix, port names and line labels, the time-left text, the silence watch, the welcome
 * page's file checks, failure help for each face, and the page, status and end flag of each state.
 * Sessions are built from a TQueueDispatcher alone, so they have no line; their state is set
 * through SetState, Fail or Abort and then read back through ReadSession. The file checks run in a
 * fresh temporary directory that the fixture creates and removes for each test.
 */
#include "wizard/wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "session/dispatcher.h"
#include "tests/support/unprivileged.h"

namespace {

// GetFileKind looks at up to four characters from the last dot of the last path part, with letter
// case and trailing blanks aside. So "image.bin2" reads ".bin" and gives 2, while "image.dlx"
// reads ".dlx", which is not ".dl", and gives 0. A dot in a folder name, whether behind "/" or
// "\", counts for nothing.
TEST(Wizard, FileKindByTheFirstFourCharactersFromTheLastDot) {
  struct {
    const char* name;
    int kind;
  } cases[] = {
      {"image.dl", 1},      {"IMAGE.DL", 1},        {"image.Dl ", 1},
      {"image.dl\t", 1},    {"image.bin", 2},       {"image.BIN", 2},
      {"image.bin2", 2},    {"image.dlx", 0},       {"image", 0},
      {"dir.dl/image", 0},  {"/tmp/a.b/c.bin", 2},  {"", 0},
      {"dir.bin/image", 0}, {R"(dir.dl\image)", 0}, {".dl", 1},
      {"image.d", 0},       {"image.bi", 0},
  };
  // The name is quoted so that a trailing blank or tab shows in a failure.
  for (const auto& c : cases) EXPECT_EQ(GetFileKind(c.name), c.kind) << '"' << c.name << '"';
}

// MakePortName counts ports from zero and adds one without bounds, so -1 gives "COM0:". LineLabel
// adds the device only when it is set and differs from the port name, as it does when brevant-cli
// -d makes the device the port name.
TEST(Wizard, PortNames) {
  EXPECT_EQ(MakePortName(0), "COM1:");
  EXPECT_EQ(MakePortName(3), "COM4:");
  EXPECT_EQ(MakePortName(-1), "COM0:");
  TLineStatus_t line;
  line.portName = "COM2:";
  EXPECT_EQ(LineLabel(line), "COM2:");
  line.device = "/dev/ttyUSB0";
  EXPECT_EQ(LineLabel(line), "COM2: = /dev/ttyUSB0");
  line.portName = "/dev/ttyUSB0";  // brevant-cli -d
  EXPECT_EQ(LineLabel(line), "/dev/ttyUSB0");
}

// The text rounds up twice: first to whole seconds, then to whole minutes. For example, 1920*60+1
// bytes at 1920 bytes a second is 60.0005 s, so 61 s, so 2 min. 1<<40 bytes is 572662307 s, which
// is 9544372 min, which is 159072 h 52 min; 64-bit arithmetic must carry it. A rate of 0 means
// there is no line and gives an empty text.
TEST(Wizard, TimeLeftAtTheLinesRate) {
  struct {
    uint64_t bytesLeft;
    int32_t rate;
    const char* text;
  } const cases[] = {
      {1920 * 60, 0, ""},  // no line, no estimate
      {0, 1920, "almost done"},
      {1, 1920, "less than a minute left"},
      {1920 * 59, 1920, "less than a minute left"},
      {1920 * 59 + 1, 1920, "about 1 min left"},  // 59.0005 s: a started second counts
      {1920 * 60, 1920, "about 1 min left"},
      {1920 * 60 + 1, 1920, "about 2 min left"},  // started minutes count whole
      {1920 * 60 * 15, 1920, "about 15 min left"},
      {1920 * 3600, 1920, "about 1 h left"},
      {1920 * 3600 + 1, 1920, "about 1 h 1 min left"},
      {960 * 60 * 90, 960, "about 1 h 30 min left"},
      {uint64_t{1} << 40, 1920, "about 159072 h 52 min left"},  // no overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeLeftText(c.bytesLeft, c.rate), c.text) << c.bytesLeft << " at " << c.rate;
  }
}

// A session with only a dispatcher has a line rate of 0, so even while downloading it has no
// estimate.
TEST(Wizard, TimeLeftShowsOnlyWhileDownloadingWithAnEstimate) {
  TQueueDispatcher d;
  TBrevant s({&d});
  s.SetState(StateDownloading);
  // The simulation has no line: nothing to estimate from.
  EXPECT_EQ(ReadSession(s).timeLeft, "");
}

// The watch remembers when the received count last moved and when the state last changed. It
// reports quiet once 30 s pass without either, and only in the waiting or downloading state while
// there is a device. At 62 s the last byte is 31 s old, yet the new state restarts the count. From
// 91 s, when bytes arrived, 121 s is exactly 30 s on and is quiet.
TEST(Wizard, SilenceIsNoticedAfterThirtySecondsWithoutAByte) {
  using namespace std::chrono_literals;
  // Only the distances from t0 matter, so the clock's epoch will do.
  const TSilenceWatch::TClock::time_point t0{};
  TSessionView view;
  view.line.device = "/dev/ttyUSB0";
  struct {
    const char* what;
    uint8_t state;
    uint64_t received;
    std::chrono::seconds at;
    bool quiet;
  } const steps[] = {
      {"waiting begins", StateWaiting, 0, 0s, false},
      {"still short of the time", StateWaiting, 0, 29s, false},
      {"thirty seconds of nothing", StateWaiting, 0, 30s, true},
      {"a byte came", StateWaiting, 1, 31s, false},
      {"quiet again for long", StateWaiting, 1, 61s, true},
      {"the download began", StateDownloading, 1, 62s, false},
      {"the box keeps talking", StateDownloading, 900, 91s, false},
      {"the box went quiet", StateDownloading, 900, 121s, true},
      {"the end", StateError, 900, 200s, false},
      {"a new session waits", StateWaiting, 0, 300s, false},
  };
  // One watch serves all the steps, because each answer depends on what the earlier calls saw.
  TSilenceWatch watch;
  for (const auto& step : steps) {
    view.state = step.state;
    view.line.received = step.received;
    EXPECT_EQ(watch.Quiet(view, t0 + step.at), step.quiet) << step.what;
  }
  // The simulation has no line to listen on.
  TSilenceWatch simulated;
  view.state = StateWaiting;
  view.line = {};
  EXPECT_FALSE(simulated.Quiet(view, t0));
  EXPECT_FALSE(simulated.Quiet(view, t0 + 600s));
}

// Each test gets its own mkdtemp directory. TearDown removes it through an error_code, so a failed
// removal does not throw. Make writes a one-byte file and returns its full path.
class WizardFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brevant-wizard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Make(const std::string& name) {
    std::ofstream(dir + "/" + name) << "x";
    return dir + "/" + name;
  }
  std::string dir;
};

// CheckImageFile gives no message for a usable file. Otherwise it gives the text, caption and
// icon: information when no name is given, and error, with the system's reason, when the file
// can't be used.
TEST_F(WizardFiles, WelcomePageChecks) {
  using TIcon = TWizardMessage::TIcon;
  auto empty = CheckImageFile("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text,
            "You have to choose a file to download first!\n\nUse the 'Browse' button or 'Open' "
            "in the 'File' menu.");
  EXPECT_EQ(empty->caption, "File");
  EXPECT_EQ(empty->icon, TIcon::Information);

  auto missing = CheckImageFile(dir + "/none.dl");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text, "Error on open file '" + dir + "/none.dl'\n\nNo such file or directory");
  EXPECT_EQ(missing->caption, "Error");
  EXPECT_EQ(missing->icon, TIcon::Error);

  // The file exists; it is refused by its suffix alone.
  auto wrong = CheckImageFile(Make("image.txt"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->text, "Unsupported file type");

  // A folder with a .dl suffix passes the suffix check, so the open check must refuse it.
  ASSERT_EQ(mkdir((dir + "/folder.dl").c_str(), 0700), 0);
  auto folder = CheckImageFile(dir + "/folder.dl");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->text, "Error on open file '" + dir + "/folder.dl'\n\nIs a directory");

  // A named pipe is refused at once; opening it to read would wait for a writer for ever.
  const std::string pipe = dir + "/pipe.bin";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The check runs on a detached thread and the test waits at most 5 s. A check that blocks on the
  // pipe then fails the test instead of hanging it; a stuck thread could not be joined.
  std::packaged_task<std::optional<TWizardMessage>()> look([pipe] { return CheckImageFile(pipe); });
  auto answer = look.get_future();
  std::thread(std::move(look)).detach();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto fifo = answer.get();
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->text, "Error on open file '" + pipe + "'\n\nNot a regular file");
  EXPECT_EQ(fifo->icon, TIcon::Error);

  // Both suffixes pass with a single "x" as content, so the welcome page does not look inside the
  // image.
  EXPECT_FALSE(CheckImageFile(Make("image.dl")));
  EXPECT_FALSE(CheckImageFile(Make("image.bin")));
}

// Root reads every file: the check runs as a user without privileges (nobody, when the tests
// run as root), who can reach the directory and read the file beside the locked one.
TEST_F(WizardFiles, UnreadableFileGivesTheSystemsReason) {
  const std::string path = Make("locked.dl");
  const std::string readable = Make("readable.dl");
  // The directory and the readable file are opened up so that the unprivileged user's only
  // obstacle is the locked file's mode of 0.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // RunUnprivileged gives no value when it could not drop privileges. The lambda joins both
  // answers so that one comparison checks both, and "readable" stands for the expected absence of
  // a message.
  const auto seen = RunUnprivileged([&] {
    const auto open = CheckImageFile(readable);
    const auto locked = CheckImageFile(path);
    return (open ? open->text : std::string("readable")) + "|" +
           (locked ? locked->text : std::string("no message"));
  });
  ASSERT_TRUE(seen) << "could not run without privileges";
  EXPECT_EQ(*seen, "readable|Error on open file '" + path + "'\n\nPermission denied");
}

// The device is a plain file in the temporary directory, so its mode can be changed per case. For
// EACCES the advice depends on that mode: with 0660 the group may open it, so joining the group is
// advised; with 0600 only the owner may.
TEST_F(WizardFiles, FailureHelpSaysWhatHappenedAndWhatToDo) {
  const std::string device = Make("ttyUSB0");
  auto open = [&](int err, const std::string& words) {
    TLineStatus_t line;
    line.portName = "COM2:";
    line.device = device;
    line.fault = TLineFault::OpenFailed;
    line.openErrno = err;
    line.reason = device + ": " + words;
    return line;
  };
  // These line faults carry no port name, only the device, a reason and a received count.
  auto fault = [&](TLineFault f, const std::string& reason, uint64_t received) {
    TLineStatus_t line;
    line.device = device;
    line.fault = f;
    line.reason = reason;
    line.received = received;
    return line;
  };
  using K = TFailureKind;
  struct {
    const char* what;
    mode_t mode;
    TFailureKind kind;
    TLineStatus_t line;
    std::string reason;
    std::string adviceStart;
  } const cases[] = {
      {"no access, group may", 0660, K::PortOpen, open(EACCES, "Permission denied"),
       device + ": Permission denied",
       "Join the group 'root' that owns the device (sudo adduser $USER root)"},
      {"no access, only the owner may", 0600, K::PortOpen, open(EACCES, "Permission denied"),
       device + ": Permission denied", "Only its owner 'root' may open the device (-rw-------)"},
      {"no device", 0660, K::PortOpen, open(ENOENT, "No such file or directory"),
       device + ": No such file or directory", "The device is not there: check that the adapter"},
      {"busy", 0660, K::PortOpen, open(EBUSY, "in use by another program"),
       device + ": in use by another program", "Another program is using the device"},
      {"no UART", 0660, K::PortOpen, open(EIO, "Input/output error"),
       device + ": Input/output error", "No serial port answers behind this device"},
      {"silent from the start", 0660, K::BoxSilent,
       fault(TLineFault::BoxSilent, "No answer from the box on " + device, 0),
       "No answer from the box on " + device + ": nothing came from it at all",
       "Check the serial cable, then press Herstarten"},
      {"silent later", 0660, K::BoxSilent,
       fault(TLineFault::BoxSilent, "No answer from the box on " + device, 5300),
       "No answer from the box on " + device + " after 5300 bytes",
       "Check the serial cable, then press Herstarten"},
      {"adapter pulled out", 0660, K::LineFailed,
       fault(TLineFault::DeviceGone, device + ": the device has gone", 5300),
       device + ": the device has gone", "The adapter was pulled out or failed"},
      {"wrong image", 0660, K::WrongImage, {}, "The image is not one this box takes.",
       "Choose the image meant for"},
      {"work file", 0660, K::WorkSpace, {},
       "A work file of the download could not be written or read.", "Check the free space"},
      {"aborted", 0660, K::Aborted, {}, "The download was stopped.",
       "Press Herstarten and plug the box in again"},
      {"no method for the file", 0660, K::Unsupported, {},
       "Only .dl and .bin images can be downloaded.", "Choose a .dl or .bin image."},
      {"a code without a kind", 0660, K::Unknown, {}, "", "Open the log (Logboek)"},
  };
  // The mode is set before each case, because the permission advice reads it. Only the start of
  // the advice is compared: rfind at position 0 is a prefix test.
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
    const TFailureHelp help = DescribeFailure(c.kind, c.line);
    EXPECT_EQ(help.reason, c.reason) << c.what;
    EXPECT_EQ(help.advice.rfind(c.adviceStart, 0), 0u) << c.what << ": " << help.advice;
  }
  // The command line has no buttons or pages: its advice names what it has.
  const TLineStatus_t silent = fault(TLineFault::BoxSilent, "No answer from the box", 0);
  // Without a face argument the window's words are used; TFace::CommandLine swaps the buttons and
  // pages for brevant-cli's restart and its -p and -d options.
  EXPECT_EQ(DescribeFailure(K::BoxSilent, silent, TFace::CommandLine).advice,
            "Check the serial cable, then start brevant-cli again and plug the box in again when "
            "asked.");
  EXPECT_EQ(DescribeFailure(K::PortOpen, open(ENOENT, "No such file or directory"),
                            TFace::CommandLine)
                .advice,
            "The device is not there: check that the adapter is plugged in, then choose its "
            "device with -p or -d.");
}

// Every kind has its reason and, for each face, advice in that face's own words: the window's
// buttons, pages and log never show up in the command line's advice.
TEST(Wizard, EveryFailureKindIsExplainedInEachFacesWords) {
  using K = TFailureKind;
  // For every kind the reason is the same in both faces and empty only for Unknown, while the
  // advice is never empty.
  for (const K kind : {K::PortOpen, K::LineFailed, K::BoxSilent, K::Protocol, K::WrongImage,
                       K::ImageBroken, K::WorkSpace, K::Aborted, K::Unsupported, K::Internal,
                       K::Unknown}) {
    SCOPED_TRACE(FailureKindName(kind));
    const TFailureHelp window = DescribeFailure(kind, {});
    const TFailureHelp commandLine = DescribeFailure(kind, {}, TFace::CommandLine);
    EXPECT_EQ(window.reason, commandLine.reason);
    EXPECT_EQ(window.reason.empty(), kind == K::Unknown);
    EXPECT_FALSE(window.advice.empty());
    // Words from the window must not appear in the command line's advice, and words from the
    // command line must not appear in the window's.
    for (const char* windowWord : {"Herstarten", "Logboek", "port page", "Com 1:"}) {
      EXPECT_EQ(commandLine.advice.find(windowWord), std::string::npos) << commandLine.advice;
    }
    for (const char* cliWord : {"brevant-cli", "-v", "-p "}) {
      EXPECT_EQ(window.advice.find(cliWord), std::string::npos) << window.advice;
    }
  }
}

// The suffix is checked before any session exists, so the failure comes back in TDownloadStart and
// not through a session view.
TEST(Wizard, UnsupportedSuffixAtTheStartCreatesNoSession) {
  TQueueDispatcher d;
  TDownloadStart start = StartDownload("image.txt", "COM1:", {&d}, false);
  EXPECT_FALSE(start.session);
  EXPECT_EQ(start.errorText, "Unsupported file suffix.");
  EXPECT_EQ(start.failureKind, TFailureKind::Unsupported);
}

// ReadSession maps each state to a page, a status text and an end flag. Config and Init have no
// page, and only Ok and Error are final.
TEST(Wizard, ViewOfEachState) {
  struct {
    uint8_t state;
    std::optional<TWizardPage> page;
    const char* status;
    bool final;
  } cases[] = {
      {StateConfig, std::nullopt, "Config", false},
      {StateInit, std::nullopt, "Initialisation", false},
      {StateWaiting, TWizardPage::WaitForResponse, "Waiting for response", false},
      {StateDownloading, TWizardPage::Downloading, "Downloading...", false},
      {StateOk, TWizardPage::Ok, "Download OK", true},
      {StateError, TWizardPage::Error, "Download error", true},
  };
  for (const auto& c : cases) {
    TQueueDispatcher d;
    TBrevant s({&d});
    // The error state is reached through Fail, so the view carries its text and failure kind.
    if (c.state == StateError)
      s.Fail("dsmcc 0110: Download interrupted, timed out", TFailureKind::BoxSilent);
    else if (c.state != StateConfig)
      s.SetState(c.state);
    const TSessionView v = ReadSession(s);
    EXPECT_EQ(v.page, c.page) << int(c.state);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.final, c.final);
    if (c.state == StateError) {
      EXPECT_EQ(v.errorText, "dsmcc 0110: Download interrupted, timed out");
      EXPECT_EQ(v.failureKind, TFailureKind::BoxSilent);
    } else {
      EXPECT_EQ(v.failureKind, TFailureKind::None);
    }
  }
  // Abort lands on the error page too, but with its own text, the Aborted kind and an "Aborted by
  // user" status in place of "Download error".
  TQueueDispatcher d;
  TBrevant s({&d});
  s.Abort();
  const TSessionView v = ReadSession(s);
  EXPECT_EQ(v.page, TWizardPage::Error);
  EXPECT_EQ(v.errorText, "Download aborted by user!");
  EXPECT_EQ(v.failureKind, TFailureKind::Aborted);
  EXPECT_EQ(v.status, "Aborted by user");
  EXPECT_TRUE(v.final);
}

}  // namespace

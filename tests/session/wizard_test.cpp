/*
 * Tests the download wizard's helpers: the file kind read from a name's suffix, port names from a
 * zero-based index, the messages CheckImageFile gives for empty, missing, wrongly typed,
 * unreadable, directory and pipe paths, the refusal to start on an unknown suffix, and the page,
 * status text and finality ReadSession reports for each session state.
 */
#include "session/wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "session/dispatcher.h"

namespace {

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
  // The cases show that letter case does not count, ".dl" followed by a space or tab is still 1
  // while ".dlx" is 0, ".bin2" is still 2, and a dot in a directory part, with either slash, gives
  // 0.
  for (const auto& c : cases) EXPECT_EQ(GetFileKind(c.name), c.kind) << '"' << c.name << '"';
}

TEST(Wizard, PortNames) {
  // Index 0 gives COM1, and -1 is still formatted, as COM0, rather than refused.
  EXPECT_EQ(MakePortName(0), "COM1:");
  EXPECT_EQ(MakePortName(3), "COM4:");
  EXPECT_EQ(MakePortName(-1), "COM0:");
}

class WizardFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brevant-wizard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // Removes the temporary directory with everything made in it, the fifo and the folder.dl
  // directory included.
  void TearDown() override { (void)system(("rm -rf " + dir).c_str()); }
  std::string Make(const std::string& name) {
    // Writes one character so that the file exists; the returned path is the one the checks are
    // given.
    std::ofstream(dir + "/" + name) << "x";
    return dir + "/" + name;
  }
  std::string dir;
};

TEST_F(WizardFiles, WelcomePageChecks) {
  using TIcon = TWizardMessage::TIcon;
  // An empty name is an information under the File caption, not an error.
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

  auto wrong = CheckImageFile(Make("image.txt"));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->text, "Unsupported file type");

  // A directory whose name carries a supported suffix still fails, with the system's reason.
  ASSERT_EQ(mkdir((dir + "/folder.dl").c_str(), 0700), 0);
  auto folder = CheckImageFile(dir + "/folder.dl");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->text, "Error on open file '" + dir + "/folder.dl'\n\nIs a directory");

  // A named pipe is refused at once; opening it to read would wait for a writer for ever.
  const std::string pipe = dir + "/pipe.bin";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Runs the check on a detached thread so that, were it to block opening the pipe, the test fails
  // after five seconds instead of hanging.
  std::packaged_task<std::optional<TWizardMessage>()> look([pipe] { return CheckImageFile(pipe); });
  auto answer = look.get_future();
  std::thread(std::move(look)).detach();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto fifo = answer.get();
  ASSERT_TRUE(fifo);
  EXPECT_EQ(fifo->text, "Error on open file '" + pipe + "'\n\nNot a regular file");
  EXPECT_EQ(fifo->icon, TIcon::Error);

  // An empty optional means the file passes and no message is shown.
  EXPECT_FALSE(CheckImageFile(Make("image.dl")));
  EXPECT_FALSE(CheckImageFile(Make("image.bin")));
}

TEST_F(WizardFiles, UnreadableFileGivesTheSystemsReason) {
  // Root ignores the zero mode, so the file would open and the test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = Make("locked.dl");
  chmod(path.c_str(), 0);
  auto msg = CheckImageFile(path);
  ASSERT_TRUE(msg);
  EXPECT_NE(msg->text.find("Permission denied"), std::string::npos);
}

TEST(Wizard, UnsupportedSuffixAtTheStartCreatesNoSession) {
  TQueueDispatcher d;
  // The suffix is refused before any session exists, so the result carries only the error text.
  TDownloadStart start = StartDownload("image.txt", "COM1:", {&d}, false);
  EXPECT_FALSE(start.session);
  EXPECT_EQ(start.errorText, "Unsupported file suffix.");
}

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
    // Error is reached through Fail so that its text can be checked; Config is where a new session
    // starts, so it needs no call.
    if (c.state == StateError)
      s.Fail("dsmcc 0110: Download interrupted, timed out");
    else if (c.state != StateConfig)
      s.SetState(c.state);
    const TSessionView v = ReadSession(s);
    EXPECT_EQ(v.page, c.page) << int(c.state);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.final, c.final);
    if (c.state == StateError) {
      EXPECT_EQ(v.errorText, "dsmcc 0110: Download interrupted, timed out");
    }
  }
  // Aborting a session that never started also lands on the error page, with its own text and
  // status.
  TQueueDispatcher d;
  TBrevant s({&d});
  s.Abort();
  const TSessionView v = ReadSession(s);
  EXPECT_EQ(v.page, TWizardPage::Error);
  EXPECT_EQ(v.errorText, "Download aborted by user!");
  EXPECT_EQ(v.status, "Aborted by user");
  EXPECT_TRUE(v.final);
}

}  // namespace

// The wizard's behaviour with a fake face, a store in memory and the simulated download: no
// toolkit, no serial line; these run in the Windows build too.
#include "wizard/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/wizard/controller_fixture.h"

namespace {

// The system's words for a file that is not there; Windows' (and Wine's) are its own.
#ifdef _WIN32
const std::string kNoSuchFile;
#else
const std::string kNoSuchFile = "No such file or directory";
#endif

// Each case types a name into the file box and presses Next on the welcome page. Exactly one box
// with only an OK button must appear, with the case's icon, text and caption, and the wizard must
// stay on the welcome page.
TEST_F(ControllerTest, WelcomePageRefusesWhatCannotBeDownloaded) {
  Open();
  // A name in the test directory that no MakeFile call creates, so opening it fails with the
  // system's own error text.
  const std::string missing = dir + "/none.dl";
  struct {
    const char* what;
    std::string file;
    TIcon icon;
    std::string text;
    std::string caption;
  } const cases[] = {
      {"empty name", "", TIcon::Information,
       "You have to choose a file to download first!\n\nUse the 'Browse' button or 'Open' in "
       "the 'File' menu.",
       "File"},
      {"missing file", missing, TIcon::Error,
       "Error on open file '" + missing + "'\n\n" + kNoSuchFile, "Error"},
      {"unsupported suffix", MakeFile("image.dlx"), TIcon::Error, "Unsupported file type", "Error"},
      {"no suffix", MakeFile("image"), TIcon::Error, "Unsupported file type", "Error"},
  };
  for (const auto& c : cases) {
    // Cleared every round so that the size check counts only the box this case raised.
    View().messages.clear();
    View().Type(TControl::FilenameEdit, c.file);
    Controller().Command(TCommand::WelcomeNext);
    // An ASSERT, so messages[0] below is read only when a box exists; a failure here ends the
    // whole test, not just this case.
    ASSERT_EQ(View().messages.size(), 1u) << c.what;
    EXPECT_EQ(View().messages[0].icon, c.icon) << c.what;
    EXPECT_EQ(View().messages[0].buttons, TButtons::Ok) << c.what;
    // Where no system text is expected, the missing-file message must start with the open-error
    // prefix and carry some reason after it. rfind(text, 0) == 0 is a starts-with test.
    if (kNoSuchFile.empty() && c.file == missing) {
      EXPECT_EQ(View().messages[0].text.rfind(c.text, 0), 0u) << View().messages[0].text;
      EXPECT_GT(View().messages[0].text.size(), c.text.size()) << "a reason follows";
    } else {
      EXPECT_EQ(View().messages[0].text, c.text) << c.what;
    }
    EXPECT_EQ(View().messages[0].caption, c.caption) << c.what;
    EXPECT_EQ(Controller().Page(), TPage::Welcome) << c.what;
  }
  // ShowPage records every page it shows, so an empty list means no case ever left the welcome
  // page.
  EXPECT_TRUE(View().pages.empty());
}

// Drives a simulated download from the welcome page to the OK page, answering the connect question
// from inside the box, as a modal box would.
TEST_F(ControllerTest, SimulatedDownloadWalksThePagesToOk) {
  Open();
  const std::string file = MakeFile("image.dl");
  std::optional<TPage> pageWhileAsked;
  // The fake calls this when the controller shows an OK/Cancel box. The loop is run from inside it
  // until the wait page is current, which records the page seen during the question; returning
  // true answers OK.
  View().onOkCancel = [&] {
    // The question comes while the window follows the waiting session.
    EXPECT_TRUE(wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
    pageWhileAsked = Controller().Page();
    return true;
  };
  View().Type(TControl::FilenameEdit, file);
  Controller().Command(TCommand::WelcomeNext);
  // The poll timer runs only while the port page is current, so leaving that page with PortNext
  // must stop it.
  EXPECT_TRUE(View().Running(TTimer::PortPoll));  // the port page looks for adapters
  Controller().Command(TCommand::PortNext);
  EXPECT_FALSE(View().Running(TTimer::PortPoll));
  Controller().Command(TCommand::StartDownload);
  // The init page was painted before Init held the window.
  EXPECT_EQ(View().paints, 1);
  EXPECT_TRUE(View().Running(TTimer::Timer1));
  // RunToSessionEnd runs the queued publish steps and ticks the running timers until the
  // controller has no session, or it gives up after ten seconds.
  ASSERT_TRUE(wizard->RunToSessionEnd());

  const auto asked = View().Messages(TButtons::OkCancel);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Click OK to simulate connecting mains connector");
  EXPECT_EQ(asked[0].caption, "Connect..");
  EXPECT_EQ(pageWhileAsked, TPage::WaitForResponse);
  // Init, waiting, (downloading, if a tick fell there), ok.
  const std::vector<TPage> pages = View().pages;
  // The Downloading page appears only if a timer tick fell inside that phase. So only the first
  // four pages and the last are fixed, and at least five pages are needed.
  ASSERT_GE(pages.size(), 5u);
  EXPECT_EQ(std::vector<TPage>(pages.begin(), pages.begin() + 4),
            (std::vector<TPage>{TPage::PortConfig, TPage::Disconnect, TPage::Init,
                                TPage::WaitForResponse}));
  EXPECT_EQ(pages.back(), TPage::Ok);
  EXPECT_EQ(Shown(TControl::StatusLine), "Download OK");
  EXPECT_FALSE(View().Running(TTimer::Timer1));
  // The last values the simulation published stay shown.
  EXPECT_EQ(Shown(TControl::ProgCur1), "9");
  EXPECT_EQ(Shown(TControl::ProgCur2), "3");
  EXPECT_EQ(Shown(TControl::ProgCur3), "4");
  EXPECT_EQ(Shown(TControl::ProgMax1), "0");
  // A download that started is the head of the recent list, in the store too.
  EXPECT_EQ(Controller().RecentFiles().front(), file);
  EXPECT_EQ(wizard->StoredString("Recent0"), file);
  EXPECT_EQ(wizard->StoredString("Recent1"), "");
  // The log window got the window's lines.
  const std::string log = [&] {
    std::string all;
    for (const std::string& line : View().log) all += line + "\n";
    return all;
  }();
  EXPECT_NE(log.find("Simulated download of " + file + " on COM1:"), std::string::npos) << log;
  EXPECT_NE(log.find("Download OK"), std::string::npos) << log;

  // OK on the result page must move both the controller and the fake's last shown page back to the
  // welcome page.
  Controller().Command(TCommand::Ok);
  EXPECT_EQ(Controller().Page(), TPage::Welcome);
  EXPECT_EQ(View().page, TPage::Welcome);
}

// Two ways a download ends on the error page: Cancel in the connect question, and Abort while the
// question is still open. Each is reached by a fresh Open(), and Restart then returns to the
// welcome page.
TEST_F(ControllerTest, TheEndsOfASimulatedDownload) {
  struct {
    const char* what;
    bool answer;
    bool abortWhileAsked;
    const char* errorText;
    const char* status;
    const char* reason;
  } const cases[] = {
      // The simulated box never connected: it is told as a silent box.
      {"Cancel in the question", false, false, "Time out...", "Download error",
       "The box stopped answering."},
      {"abort while the question is open", true, true, "Download aborted by user!",
       "Aborted by user", "The download was stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    bool errorPageWhileAsked = false;
    View().onOkCancel = [&] {
      // Abort is sent from inside the question. The loop keeps running there until the error page
      // appears, and the session must still exist, because the question has not yet returned to
      // it.
      if (c.abortWhileAsked) {
        EXPECT_TRUE(
            wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
        Controller().Command(TCommand::Abort);
        // The next tick shows the result while the question is still open; the session
        // must survive until the question has returned.
        errorPageWhileAsked = wizard->RunUntil([&] { return Controller().Page() == TPage::Error; });
        EXPECT_NE(Controller().Session(), nullptr);
      }
      // Returning false is Cancel; the first case shows that a refused connect is reported as a
      // time-out.
      return c.answer;
    };
    wizard->StartDownloadOf(MakeFile("image.bin"));
    ASSERT_TRUE(wizard->RunToSessionEnd());
    // True only in the abort case, where the error page appeared before the question returned.
    EXPECT_EQ(errorPageWhileAsked, c.abortWhileAsked);
    EXPECT_EQ(Controller().Page(), TPage::Error);
    EXPECT_EQ(Shown(TControl::ErrorCodeEdit), c.errorText);
    EXPECT_EQ(Shown(TControl::StatusLine), c.status);
    EXPECT_EQ(Shown(TControl::ErrorReason), c.reason);
    Controller().Command(TCommand::Restart);
    EXPECT_EQ(Controller().Page(), TPage::Welcome);
  }
}

// Exit during a download asks a Yes/No question. No keeps the window open and the session waiting;
// Yes closes the window and aborts the session. Both happen inside the connect question, while the
// session is alive.
TEST_F(ControllerTest, ClosingDuringADownloadAsksFirst) {
  Open();
  const std::string file = MakeFile("image.dl");
  View().onOkCancel = [&] {
    EXPECT_TRUE(wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
    // The fake returns questionAnswer for every Yes/No box, so this scripts the first exit
    // question as No.
    View().questionAnswer = false;
    Controller().Command(TCommand::Exit);
    EXPECT_FALSE(View().closed);
    EXPECT_EQ(Controller().Session()->GetState(), StateWaiting);
    View().questionAnswer = true;
    Controller().Command(TCommand::Exit);
    EXPECT_TRUE(View().closed);
    EXPECT_EQ(Controller().Session()->GetState(), StateAborted);
    return true;
  };
  wizard->StartDownloadOf(file);
  ASSERT_TRUE(wizard->RunToSessionEnd());
  const auto questions = View().Messages(TButtons::YesNo);
  // One question for each of the two Exit commands.
  ASSERT_EQ(questions.size(), 2u);
  for (const TMessage& question : questions) {
    EXPECT_EQ(question.text, "Brevant in progress!\nDo you really want to exit?");
    EXPECT_EQ(question.caption, "Exit");
    EXPECT_EQ(question.icon, TIcon::Exclamation);
  }
  // Closing stores the file name and the port index. std::get<int32_t> throws if Port was stored
  // as a string, so this also checks its type.
  EXPECT_EQ(wizard->StoredString("Filename"), file);
  ASSERT_NE(wizard->Stored("Port"), nullptr);
  EXPECT_EQ(std::get<int32_t>(*wizard->Stored("Port")), 0);

  // Without a session the window closes without a question.
  View().messages.clear();
  View().closed = false;
  Controller().Command(TCommand::Exit);
  EXPECT_TRUE(View().messages.empty());
  EXPECT_TRUE(View().closed);
}

// A first start with an empty store: no file name, the first port row, the default device in row
// 1, no recent items in the File menu, and the log drain timer running.
TEST_F(ControllerTest, FirstStartAndStoredSettings) {
  Open();
  EXPECT_EQ(Shown(TControl::FilenameEdit), "");
  EXPECT_EQ(Controller().PortIndex(), 0);
  EXPECT_EQ(Shown(TControl::PortDevice1), DefaultComPortDevice(1));
  Controller().MenuOpening(TMenuItem::File1);
  EXPECT_TRUE(View().menu[TMenuItem::Open1].enabled);
  EXPECT_FALSE(View().menu[TMenuItem::Separator1].visible);
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(View().menu[RecentItem(n)].visible) << n;
  EXPECT_TRUE(View().Running(TTimer::LogDrain));

  // The port name a start hands to the session.
  std::string portName;
  // Stored port value, the row it selects and the port name a start passes on. 2 selects index 2,
  // "COM3:"; the out-of-range 7 ends on the last of the four rows, "COM4:"; -3 selects no row and
  // passes "COM0:".
  struct {
    int stored;
    int index;  // -1: no item selected
    const char* portName;
  } const ports[] = {{2, 2, "COM3:"}, {7, 3, "COM4:"}, {-3, -1, "COM0:"}};
  for (const auto& p : ports) {
    // Refilled before each Open so that only these two values exist when the controller reads the
    // store.
    stored->clear();
    (*stored)["Filename"] = std::string("/stored/name.dl");
    (*stored)["Port"] = int32_t{p.stored};
    Open();
    EXPECT_EQ(Shown(TControl::FilenameEdit), "/stored/name.dl");
    EXPECT_EQ(Controller().PortIndex(), p.index) << p.stored;
    for (int n = 1; n <= 4; ++n) {
      // Only the selected row's item is checked; with index -1, none of the four is.
      EXPECT_EQ(View().Checked(PortItem(n)), n - 1 == p.index) << p.stored << " " << n;
    }
    // The starter records the port name and returns no session with a failure, so no download runs
    // and the next round starts clean.
    Controller().SetSessionStarter(
        [&](const std::string&, const std::string& port, const TSessionContext&) {
          portName = port;
          return TDownloadStart{nullptr, "stopped by the test", TFailureKind::Unknown, {}};
        });
    wizard->StartDownloadOf(MakeFile("port.dl"));
    EXPECT_EQ(portName, p.portName) << p.stored;
  }

  // A name on the command line replaces the stored one, starts nothing, and is what close
  // stores.
  stored->clear();
  (*stored)["Filename"] = std::string("/stored/name.dl");
  // A file name given on the command line replaces the stored one.
  Open(std::string("/given/image.bin"));
  EXPECT_EQ(Shown(TControl::FilenameEdit), "/given/image.bin");
  EXPECT_EQ(Controller().Page(), TPage::Welcome);
  EXPECT_EQ(Controller().Session(), nullptr);
  Controller().Command(TCommand::Exit);
  EXPECT_EQ(wizard->StoredString("Filename"), "/given/image.bin");
}

// Seven downloads, each ended with OK so that the next StartDownloadOf begins on the welcome page.
// The list then holds the five newest, newest first, and each is shown once.
TEST_F(ControllerTest, RecentFilesKeepTheFiveLatestWithoutDuplicates) {
  Open();
  for (const char* name : {"a.dl", "b.dl", "c.bin", "d.dl", "e.dl", "A.DL", "f&g.dl"}) {
    wizard->StartDownloadOf(MakeFile(name));
    ASSERT_TRUE(wizard->RunToSessionEnd()) << name;
    Controller().Command(TCommand::Ok);
  }
  // Seven different files: a.dl and b.dl, the oldest, are gone (on Linux A.DL is a file of
  // its own).
  const char* const expected[] = {"f&g.dl", "A.DL", "e.dl", "d.dl", "c.bin"};
  Controller().MenuOpening(TMenuItem::File1);
  EXPECT_TRUE(View().menu[TMenuItem::Separator1].visible);
  for (int i = 0; i < 5; ++i) {
    const std::string path = dir + "/" + expected[i];
    EXPECT_TRUE(View().menu[RecentItem(i + 1)].visible) << i;
    // The caption is the full path, and the '&' in f&g.dl is kept as it is.
    EXPECT_EQ(View().menu[RecentItem(i + 1)].caption, path) << i;
    EXPECT_EQ(wizard->StoredString("Recent" + std::to_string(i)), path) << i;
  }
  // Argument 0 is the first menu entry, the newest file, which goes into the file box.
  Controller().Command(TCommand::OpenRecent, 0);
  EXPECT_EQ(Shown(TControl::FilenameEdit), dir + "/f&g.dl");

  // Behind the welcome page the file can't be changed from the menu.
  Controller().Command(TCommand::WelcomeNext);
  Controller().MenuOpening(TMenuItem::File1);
  EXPECT_FALSE(View().menu[TMenuItem::Open1].enabled);
  EXPECT_FALSE(View().menu[TMenuItem::Separator1].visible);
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(View().menu[RecentItem(n)].visible) << n;
  EXPECT_TRUE(View().menu[TMenuItem::Separator2].visible);
  EXPECT_TRUE(View().menu[TMenuItem::Exit1].visible);
}

// The first dialog opens in the stored directory. Each dialog's last directory is stored and used
// by the next, whether it was cancelled or confirmed.
TEST_F(ControllerTest, BrowseStartsInTheStoredDirectoryAndStoresTheLastOne) {
  (*stored)["dir"] = std::string("/first");
  Open(std::string("/kept/image.dl"));
  // Cancelled in /second: the name stays, the directory is kept.
  View().chooseFile = [] { return TFileChoice{std::nullopt, "/second"}; };
  Controller().Command(TCommand::Browse);
  EXPECT_EQ(Shown(TControl::FilenameEdit), "/kept/image.dl");
  EXPECT_EQ(wizard->StoredString("dir"), "/second");
  // Confirmed: the next dialog opens where this one was left.
  View().chooseFile = [] { return TFileChoice{"/second/typed.dl", "/second"}; };
  Controller().Command(TCommand::Browse);
  EXPECT_EQ(Shown(TControl::FilenameEdit), "/second/typed.dl");
  EXPECT_EQ(View().dialogOpenedIn, (std::vector<std::optional<std::string>>{"/first", "/second"}));
}

// After a good download, a start that fails in Init must show only its own error. Status, titles,
// values and bars are reset, there is no session and no timer, and the failed file does not join
// the recent list.
TEST_F(ControllerTest, AFailedStartShowsTheErrorAndLeavesNothingOfTheLastRun) {
  Open();
  wizard->StartDownloadOf(MakeFile("image.dl"));
  ASSERT_TRUE(wizard->RunToSessionEnd());
  ASSERT_EQ(Shown(TControl::StatusLine), "Download OK");
  ASSERT_EQ(Shown(TControl::ProgCur3), "4");
  Controller().Command(TCommand::Ok);

  // The next one fails in Init: nothing of the last one may stand beside it, no session
  // remains, the timer stays off and the recent list keeps what it had.
  Controller().SetSessionStarter(
      [](const std::string&, const std::string&, const TSessionContext&) {
        return TDownloadStart{nullptr, "Open COM1: failed!", TFailureKind::PortOpen, {}};
      });
  const std::string failed = MakeFile("failed.dl");
  wizard->StartDownloadOf(failed);
  EXPECT_EQ(Controller().Page(), TPage::Error);
  EXPECT_EQ(Shown(TControl::ErrorCodeEdit), "Open COM1: failed!");
  EXPECT_EQ(Shown(TControl::ErrorReason), "The port could not be opened.");
  EXPECT_EQ(Shown(TControl::StatusLine), "");
  EXPECT_EQ(Controller().Session(), nullptr);
  EXPECT_FALSE(View().Running(TTimer::Timer1));
  EXPECT_EQ(wizard->StoredString("Recent0"), dir + "/image.dl");
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(Shown(ProgTitle(n)), "") << n;
    EXPECT_EQ(Shown(ProgCur(n)), "") << n;
    EXPECT_EQ(Shown(ProgMax(n)), "") << n;
    // Each bar is back at position 0 with the maximum from the form description.
    EXPECT_EQ(View().bars[ProgressBar(n)], std::make_pair(0, kBarDesignMax)) << n;
  }
  // A start without a session still writes its error to the log, prefixed "Not started: ".
  EXPECT_NE(std::find(View().log.begin(), View().log.end(), "Not started: Open COM1: failed!"),
            View().log.end());
}

// A session that publishes the given channels and ends well.
class TChannelSession final : public TBrevant {
 public:
  // Keeps the channels to publish; Init is left to the starter, which calls it with the file and
  // port.
  TChannelSession(const TSessionContext& context, std::vector<TSDLProgress_t> channels)
      : TBrevant(context), m_Channels(std::move(channels)) {}
  ~TChannelSession() override { StopWorker(); }
  // Publishes channel i to progress slot i, in order, and then ends the session well, without
  // waiting.
  void Execute() override {
    for (size_t i = 0; i < m_Channels.size(); ++i) {
      SetProgress(static_cast<int>(i), m_Channels[i].Pos, m_Channels[i].Max, m_Channels[i].Title);
    }
    SetState(StateOk);
  }

 private:
  std::vector<TSDLProgress_t> m_Channels;
};

// Values beyond 16 bits reach the bars as their low words: 70000 - 65536 = 4464 and 100000 - 65536
// = 34464. A maximum of 0 gives an empty bar, and a position past the maximum gives a full one.
// The labels always show the full numbers.
TEST_F(ControllerTest, ProgressGroupsShowTheChannelsInSixteenBits) {
  Open();
  Controller().SetSessionStarter(
      [](const std::string& f, const std::string& p, const TSessionContext& context) {
        auto session = std::make_unique<TChannelSession>(
            context, std::vector<TSDLProgress_t>{
                         {100000, 70000, "Current Block"},  // low words 34464 and 4464
                         {0, 5, "Current Module"},          // no end: an empty bar, not a busy one
                         {20, 30, "Download progress"},     // beyond the end: a full bar
                     });
        session->Init(f, p);
        return TDownloadStart{std::move(session), "", TFailureKind::None, {}};
      });
  wizard->StartDownloadOf(MakeFile("image.dl"));
  ASSERT_TRUE(wizard->RunToSessionEnd());
  struct {
    int group;
    const char* title;
    const char* cur;
    const char* max;
    std::pair<int, int> bar;
  } const expected[] = {
      {1, "Current Block", "70000", "100000", {4464, 34464}},
      {2, "Current Module", "5", "0", {0, 1}},
      {3, "Download progress", "30", "20", {20, 20}},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(Shown(ProgTitle(e.group)), e.title) << e.group;
    EXPECT_EQ(Shown(ProgCur(e.group)), e.cur) << e.group;
    EXPECT_EQ(Shown(ProgMax(e.group)), e.max) << e.group;
    EXPECT_EQ(View().bars[ProgressBar(e.group)], e.bar) << e.group;
  }
}

// Each help command opens only its own help entry and About opens only the about form. Show Log
// opens the log during a download.
TEST_F(ControllerTest, MenuCommandsReachTheOtherForms) {
  Open();
  struct {
    TCommand command;
    std::vector<THelpEntry> help;
    int about;
  } const cases[] = {
      {TCommand::HelpContents, {THelpEntry::Contents}, 0},
      {TCommand::HelpSearch, {THelpEntry::Search}, 0},
      {TCommand::HelpHowToUse, {THelpEntry::HowToUse}, 0},
      {TCommand::HelpAbout, {}, 1},
  };
  for (const auto& c : cases) {
    View().help.clear();
    View().aboutShown = 0;
    Controller().Command(c.command);
    EXPECT_EQ(View().help, c.help);
    EXPECT_EQ(View().aboutShown, c.about);
  }
  // The log shows what the download did so far, also what no drain has moved yet.
  const std::string file = MakeFile("image.dl");
  wizard->StartDownloadOf(file);
  Controller().Command(TCommand::ShowLog);
  EXPECT_EQ(View().logShown, 1);
  ASSERT_FALSE(View().log.empty());
  // The first log line exists before any drain tick has run, so ShowLog must bring over what is
  // still queued.
  EXPECT_EQ(View().log.front(),
            "Simulated download of " + file + " on COM1: (" + ComPortDevice(1) + ")");
  // The session is run to its end so that nothing is running when the test's harness is torn down.
  ASSERT_TRUE(wizard->RunToSessionEnd());
}

// The first name after the program is the file, and later names are ignored. --simulate, --help
// and --version count wherever they stand. A name with a byte above 0x7F comes back unchanged.
TEST(StartArguments, FileAndSimulation) {
  struct {
    std::vector<std::string> arguments;
    std::optional<std::string> file;
    bool simulate;
    // Defaults of false let the shorter cases leave out the help and version flags.
    bool help = false;
    bool version = false;
  } const cases[] = {
      {{"brevant"}, std::nullopt, false},
      {{"brevant", "/img/a.dl"}, "/img/a.dl", false},
      {{"brevant", "/img/a.dl", "/img/b.bin"}, "/img/a.dl", false},
      {{"brevant", "--simulate", "/img/a.dl"}, "/img/a.dl", true},
      {{"brevant", "a b.dl", "--simulate"}, "a b.dl", true},
      {{"brevant", "/img/caf\xE9.dl"}, "/img/caf\xE9.dl", false},  // not UTF-8: kept as given
      {{"brevant", "--help"}, std::nullopt, false, true},
      {{"brevant", "a.dl", "--version"}, "a.dl", false, false, true},
  };
  for (const auto& c : cases) {
    const TStartOptions options = ParseStartArguments(c.arguments);
    // The argument count is printed because it tells the cases apart in a failure.
    EXPECT_EQ(options.file, c.file) << c.arguments.size();
    EXPECT_EQ(options.simulate, c.simulate) << c.arguments.size();
    EXPECT_EQ(options.help, c.help) << c.arguments.size();
    EXPECT_EQ(options.version, c.version) << c.arguments.size();
  }
}

}  // namespace

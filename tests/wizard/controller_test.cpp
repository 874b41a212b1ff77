#include "wizard/controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"
#include "settings/settings.h"
#include "tests/support/subprocess.h"
#include "tests/wizard/fake_view.h"
#include "tests/zmdownload/fake_link.h"
#include "tools/box_emulator/dl_image_writer.h"
#include "zmdownload/request_dialogue.h"
#include "zmdownload/zmodem_sdl.h"

namespace {

using TPage = TWizardPage;
using TButtons = TMessage::TButtons;
using TIcon = TMessage::TIcon;

// Every test starts from the serial layer's own devices and ends there again: the devices
// behind COM1:..COM4: are the process's.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brevant-controller-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    wizard.reset();
    for (int n = 1; n <= 4; ++n) SetComPortDevice(n, DefaultComPortDevice(n));
    std::filesystem::remove_all(dir);
  }

  // The window as the program starts it; the tests walk the simulated download unless they
  // ask for the box's methods.
  TWizardHarness& Open(std::optional<std::string> commandLineFile = {}, bool simulate = true) {
    wizard.reset();
    wizard = std::make_unique<TWizardHarness>(TStartOptions{commandLineFile, simulate}, stored);
    return *wizard;
  }
  std::string MakeFile(const std::string& name, const std::string& content = "image") {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  TFakeView& View() { return wizard->view; }
  TWizardController& Controller() { return wizard->controller; }
  std::string Shown(TControl control) { return View().ShownText(control); }
  // The .dl method over a pseudo-terminal that nobody speaks on, which "Com 1:" stands for;
  // returns the image.
  std::string OpenOnASilentLine(TPtyPair& line) {
    EXPECT_TRUE(line.Create());
    (*stored)["PortDevice1"] = line.SlavePath();
    const std::string image = dir + "/box.dl";
    EXPECT_TRUE(WriteFileBytes(image, BuildDlImage(DlImageWithModules({300, 40}))));
    Open({}, false);
    return image;
  }

  std::string dir;
  std::shared_ptr<TMemoryStore::TValues> stored = std::make_shared<TMemoryStore::TValues>();
  std::unique_ptr<TWizardHarness> wizard;
};

TEST_F(ControllerTest, WelcomePageRefusesWhatCannotBeDownloaded) {
  Open();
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
       "Error on open file '" + missing + "'\n\nNo such file or directory", "Error"},
      {"unsupported suffix", MakeFile("image.dlx"), TIcon::Error, "Unsupported file type", "Error"},
      {"no suffix", MakeFile("image"), TIcon::Error, "Unsupported file type", "Error"},
  };
  for (const auto& c : cases) {
    View().messages.clear();
    View().Type(TControl::FilenameEdit, c.file);
    Controller().Command(TCommand::WelcomeNext);
    ASSERT_EQ(View().messages.size(), 1u) << c.what;
    EXPECT_EQ(View().messages[0].icon, c.icon) << c.what;
    EXPECT_EQ(View().messages[0].buttons, TButtons::Ok) << c.what;
    EXPECT_EQ(View().messages[0].text, c.text) << c.what;
    EXPECT_EQ(View().messages[0].caption, c.caption) << c.what;
    EXPECT_EQ(Controller().Page(), TPage::Welcome) << c.what;
  }
  EXPECT_TRUE(View().pages.empty());
}

TEST_F(ControllerTest, SimulatedDownloadWalksThePagesToOk) {
  Open();
  const std::string file = MakeFile("image.dl");
  std::optional<TPage> pageWhileAsked;
  View().onOkCancel = [&] {
    // The question comes while the window follows the waiting session.
    EXPECT_TRUE(wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
    pageWhileAsked = Controller().Page();
    return true;
  };
  View().Type(TControl::FilenameEdit, file);
  Controller().Command(TCommand::WelcomeNext);
  EXPECT_TRUE(View().Running(TTimer::PortPoll));  // the port page looks for adapters
  Controller().Command(TCommand::PortNext);
  EXPECT_FALSE(View().Running(TTimer::PortPoll));
  Controller().Command(TCommand::StartDownload);
  // The init page was painted before Init held the window.
  EXPECT_EQ(View().paints, 1);
  EXPECT_TRUE(View().Running(TTimer::Timer1));
  ASSERT_TRUE(wizard->RunToSessionEnd());

  const auto asked = View().Messages(TButtons::OkCancel);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, "Click OK to simulate connecting mains connector");
  EXPECT_EQ(asked[0].caption, "Connect..");
  EXPECT_EQ(pageWhileAsked, TPage::WaitForResponse);
  // Init, waiting, (downloading, if a tick fell there), ok.
  const std::vector<TPage> pages = View().pages;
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

  Controller().Command(TCommand::Ok);
  EXPECT_EQ(Controller().Page(), TPage::Welcome);
  EXPECT_EQ(View().page, TPage::Welcome);
}

TEST_F(ControllerTest, TheEndsOfASimulatedDownload) {
  struct {
    const char* what;
    bool answer;
    bool abortWhileAsked;
    const char* errorText;
    const char* status;
    const char* reason;
  } const cases[] = {
      {"Cancel in the question", false, false, "Time out...", "Download error",
       "The simulated connection was cancelled."},
      {"abort while the question is open", true, true, "Download aborted by user!",
       "Aborted by user", "The download was stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    bool errorPageWhileAsked = false;
    View().onOkCancel = [&] {
      if (c.abortWhileAsked) {
        EXPECT_TRUE(
            wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
        Controller().Command(TCommand::Abort);
        // The next tick shows the result while the question is still open; the session
        // must survive until the question has returned.
        errorPageWhileAsked = wizard->RunUntil([&] { return Controller().Page() == TPage::Error; });
        EXPECT_NE(Controller().Session(), nullptr);
      }
      return c.answer;
    };
    wizard->StartDownloadOf(MakeFile("image.bin"));
    ASSERT_TRUE(wizard->RunToSessionEnd());
    EXPECT_EQ(errorPageWhileAsked, c.abortWhileAsked);
    EXPECT_EQ(Controller().Page(), TPage::Error);
    EXPECT_EQ(Shown(TControl::ErrorCodeEdit), c.errorText);
    EXPECT_EQ(Shown(TControl::StatusLine), c.status);
    EXPECT_EQ(Shown(TControl::ErrorReason), c.reason);
    Controller().Command(TCommand::Restart);
    EXPECT_EQ(Controller().Page(), TPage::Welcome);
  }
}

TEST_F(ControllerTest, ClosingDuringADownloadAsksFirst) {
  Open();
  const std::string file = MakeFile("image.dl");
  View().onOkCancel = [&] {
    EXPECT_TRUE(wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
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
  ASSERT_EQ(questions.size(), 2u);
  for (const TMessage& question : questions) {
    EXPECT_EQ(question.text, "Brevant in progress!\nDo you really want to exit?");
    EXPECT_EQ(question.caption, "Exit");
    EXPECT_EQ(question.icon, TIcon::Exclamation);
  }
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
  struct {
    int stored;
    int index;  // -1: no item selected
    const char* portName;
  } const ports[] = {{2, 2, "COM3:"}, {7, 3, "COM4:"}, {-3, -1, "COM0:"}};
  for (const auto& p : ports) {
    stored->clear();
    (*stored)["Filename"] = std::string("/stored/name.dl");
    (*stored)["Port"] = int32_t{p.stored};
    Open();
    EXPECT_EQ(Shown(TControl::FilenameEdit), "/stored/name.dl");
    EXPECT_EQ(Controller().PortIndex(), p.index) << p.stored;
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(View().Checked(PortItem(n)), n - 1 == p.index) << p.stored << " " << n;
    }
    Controller().SetSessionStarter(
        [&](const std::string&, const std::string& port, const TSessionContext&) {
          portName = port;
          return TDownloadStart{nullptr, "stopped by the test", {}};
        });
    wizard->StartDownloadOf(MakeFile("port.dl"));
    EXPECT_EQ(portName, p.portName) << p.stored;
  }

  // A name on the command line replaces the stored one, starts nothing, and is what close
  // stores.
  stored->clear();
  (*stored)["Filename"] = std::string("/stored/name.dl");
  Open(std::string("/given/image.bin"));
  EXPECT_EQ(Shown(TControl::FilenameEdit), "/given/image.bin");
  EXPECT_EQ(Controller().Page(), TPage::Welcome);
  EXPECT_EQ(Controller().Session(), nullptr);
  Controller().Command(TCommand::Exit);
  EXPECT_EQ(wizard->StoredString("Filename"), "/given/image.bin");
}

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
    EXPECT_EQ(View().menu[RecentItem(i + 1)].caption, path) << i;
    EXPECT_EQ(wizard->StoredString("Recent" + std::to_string(i)), path) << i;
  }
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

TEST_F(ControllerTest, FileNamesKeepTheirBytesWhereTheFaceCannotShowThem) {
  // A name from another system's encoding: Latin-1 e-acute, not UTF-8.
  const std::string latin1 = MakeFile("caf\xE9.dl");
  {
    TSettings settings(std::make_unique<TMemoryStore>(stored));
    std::vector<std::string> recent = settings.RecentFiles();
    AddRecentFile(recent, latin1);
    settings.StoreRecentFiles(recent);
    settings.SetFilename(latin1);
  }
  Open();
  EXPECT_EQ(Shown(TControl::FilenameEdit), dir + "/caf?.dl");
  EXPECT_EQ(Controller().FileName(), latin1);
  Controller().SetFileName("");
  Controller().Command(TCommand::OpenRecent, 0);
  EXPECT_EQ(Controller().FileName(), latin1);
  Controller().Command(TCommand::WelcomeNext);
  EXPECT_EQ(Controller().Page(), TPage::PortConfig);
  EXPECT_TRUE(View().messages.empty());
  Controller().Command(TCommand::Exit);
  EXPECT_EQ(wizard->StoredString("Filename"), latin1);

  // Once the user has changed the text, the text is the name.
  Open();
  View().Type(TControl::FilenameEdit, dir + "/cafe.dl");
  EXPECT_EQ(Controller().FileName(), dir + "/cafe.dl");
}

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
        return TDownloadStart{nullptr, "Open COM1: failed!", {}};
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
    EXPECT_EQ(View().bars[ProgressBar(n)], std::make_pair(0, kBarDesignMax)) << n;
  }
  EXPECT_NE(std::find(View().log.begin(), View().log.end(), "Not started: Open COM1: failed!"),
            View().log.end());
}

// A session that publishes the given channels and ends well.
class TChannelSession final : public TBrevant {
 public:
  TChannelSession(const TSessionContext& context, std::vector<TSDLProgress_t> channels)
      : TBrevant(context), m_Channels(std::move(channels)) {}
  ~TChannelSession() override { StopWorker(); }
  void Execute() override {
    for (size_t i = 0; i < m_Channels.size(); ++i) {
      SetProgress(static_cast<int>(i), m_Channels[i].Pos, m_Channels[i].Max, m_Channels[i].Title);
    }
    SetState(StateOk);
  }

 private:
  std::vector<TSDLProgress_t> m_Channels;
};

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
        return TDownloadStart{std::move(session), "", {}};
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
  EXPECT_EQ(View().log.front(),
            "Simulated download of " + file + " on COM1: (" + ComPortDevice(1) + ")");
  ASSERT_TRUE(wizard->RunToSessionEnd());
}

// A /dev of the test's own, so the port page lists the same devices on every machine.
class PortPageTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    devDir = dir + "/dev";
    std::filesystem::create_directories(devDir + "/serial/by-id");
    for (const char* node : {"ttyS0", "ttyUSB0"}) std::ofstream(devDir + "/" + node).put('x');
  }
  void OpenOnThePortPage() {
    Open();
    Controller().SetDeviceRoots({devDir, dir + "/sys"});
    View().Type(TControl::FilenameEdit, MakeFile("image.dl"));
    Controller().Command(TCommand::WelcomeNext);
    ASSERT_EQ(Controller().Page(), TPage::PortConfig);
  }
  std::vector<std::string> Paths(int n) {
    std::vector<std::string> paths;
    for (const TDeviceChoice& choice : View().devices[PortDevice(n)]) paths.push_back(choice.path);
    return paths;
  }
  std::string devDir;
};

TEST_F(PortPageTest, TheChosenDeviceIsStoredAndSelectsItsRow) {
  OpenOnThePortPage();
  std::string portName;
  std::string device;
  Controller().SetSessionStarter(
      [&](const std::string&, const std::string& port, const TSessionContext&) {
        portName = port;
        device = ResolvePortName(port);
        return TDownloadStart{nullptr, "stopped by the test", {}};
      });
  ASSERT_EQ(Controller().PortIndex(), 0);
  EXPECT_EQ(Shown(PortDevice(2)), DefaultComPortDevice(2));

  // Picked from the list of Com 2: while Com 1: is selected.
  View().Type(PortDevice(2), devDir + "/ttyUSB0");
  Controller().DeviceChosen(2);
  EXPECT_EQ(Controller().PortIndex(), 1);
  EXPECT_EQ(wizard->StoredString("PortDevice2"), devDir + "/ttyUSB0");
  // Cleared text falls back to what is stored rather than storing nothing.
  View().Type(PortDevice(3), "  ");
  Controller().Command(TCommand::PortNext);
  EXPECT_EQ(wizard->Stored("PortDevice3"), nullptr);
  EXPECT_EQ(Shown(PortDevice(3)), DefaultComPortDevice(3));
  Controller().Command(TCommand::StartDownload);
  EXPECT_EQ(portName, "COM2:");
  EXPECT_EQ(device, devDir + "/ttyUSB0");

  // Typed into Com 3:'s box: the row goes with it at once, the device when the box is left.
  Controller().Command(TCommand::Restart);
  Controller().Command(TCommand::WelcomeNext);
  View().Type(PortDevice(3), "/dev/ttyACM5");
  Controller().DeviceTyped(3);
  EXPECT_EQ(Controller().PortIndex(), 2);
  EXPECT_FALSE(View().Checked(PortItem(2)));
  Controller().DeviceEditFinished(3);
  EXPECT_EQ(wizard->StoredString("PortDevice3"), "/dev/ttyACM5");
  Controller().Command(TCommand::PortNext);
  Controller().Command(TCommand::StartDownload);
  EXPECT_EQ(portName, "COM3:");
  EXPECT_EQ(device, "/dev/ttyACM5");

  // The next start hands the stored devices to the serial layer again.
  SetComPortDevice(2, DefaultComPortDevice(2));
  Open();
  EXPECT_EQ(ComPortDevice(2), devDir + "/ttyUSB0");
  EXPECT_EQ(Shown(PortDevice(2)), devDir + "/ttyUSB0");
}

TEST_F(PortPageTest, AnAdapterPluggedInWhileThePageShowsIsListed) {
  const std::string sys = dir + "/sys";
  std::filesystem::create_directories(sys + "/ttyS1");
  std::ofstream(sys + "/ttyS1/type") << "0\n";
  std::ofstream(devDir + "/ttyS1").put('x');
  OpenOnThePortPage();
  ASSERT_TRUE(View().Running(TTimer::PortPoll));

  const std::string byId = devDir + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  std::ofstream(devDir + "/ttyUSB1").put('x');
  std::filesystem::create_symlink("../../ttyUSB1", byId);
  // The user has the list open: it stays as it is until the next look.
  View().deviceListOpen = true;
  Controller().Tick(TTimer::PortPoll);
  EXPECT_EQ(Paths(1).size(), 3u);
  View().deviceListOpen = false;
  Controller().Tick(TTimer::PortPoll);

  EXPECT_EQ(Paths(1), (std::vector<std::string>{byId, devDir + "/ttyUSB0", devDir + "/ttyUSB1",
                                                devDir + "/ttyS0", devDir + "/ttyS1"}));
  EXPECT_EQ(Paths(4), Paths(1));
  // Each entry says what it is; the full path can be read beside the mark.
  const std::vector<TDeviceChoice>& list = View().devices[PortDevice(1)];
  struct {
    size_t entry;
    std::string mark;
    bool usable;
  } const entries[] = {
      {0, "USB-adapter: FTDI FT232R USB UART A50285BI (" + devDir + "/ttyUSB1)", true},
      {2, "USB-adapter: FTDI FT232R USB UART A50285BI", true},
      {3, "ingebouwde poort", true},
      {4, "ingebouwde poort - niet te openen: no serial port behind it", false},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(list[e.entry].mark, e.mark) << e.entry;
    EXPECT_EQ(list[e.entry].usable, e.usable) << e.entry;
    EXPECT_EQ(list[e.entry].toolTip, list[e.entry].path + "\n" + e.mark) << e.entry;
  }

  // The box tells the whole name of what it holds, and what that is.
  View().Type(PortDevice(1), byId);
  Controller().DeviceTextChanged(1);
  EXPECT_EQ(View().ToolTip(PortDevice(1)), "Apparaat voor Com 1:\n" + byId + "\n" + list[0].mark);

  // Pulled out again.
  std::filesystem::remove(byId);
  std::filesystem::remove(devDir + "/ttyUSB1");
  Controller().Tick(TTimer::PortPoll);
  EXPECT_EQ(Paths(1).size(), 3u);
  // Off the port page nobody looks.
  Controller().Command(TCommand::PortBack);
  EXPECT_FALSE(View().Running(TTimer::PortPoll));
}

// A session whose Init fails the way a device this user may not open fails: the tests run as
// root, who opens every device, so the system's answer is given rather than provoked.
class TNoAccessSession final : public TBrevant {
 public:
  using TBrevant::TBrevant;
  int32_t Init(const std::string& f, const std::string& p) override {
    if (TBrevant::Init(f, p) == 0) return 0;
    UseLine(m_Port, 19200);
    NoteLineFault(TLineFault::OpenFailed, EACCES, ResolvePortName(p) + ": Permission denied");
    Fail("Open " + p + " failed!");
    return 0;
  }

 private:
  TSerialPort m_Port;
};

TEST_F(ControllerTest, ErrorPageSaysWhyAndWhatToDo) {
  const std::string device = MakeFile("ttyUSB0");
  std::filesystem::permissions(
      device, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write);
  TPtyPair pty;
  ASSERT_TRUE(pty.Create());
  struct {
    const char* what;
    std::string device;
    const char* image;
    TWizardController::TSessionStarter start;  // empty: the .dl method itself
    std::string errorText;
    std::string reason;
    std::string adviceStart;
  } const cases[] = {
      {"no such device",
       "/nonexistent/brevant-tty",
       "image.dl",
       {},
       "Open COM1: failed!",
       "/nonexistent/brevant-tty: No such file or directory",
       "The device is not there: check that the adapter is plugged in"},
      {"no access", device, "image.dl",
       [](const std::string& f, const std::string& p, const TSessionContext& c) {
         auto s = std::make_unique<TNoAccessSession>(c);
         TDownloadStart start;
         s->Init(f, p);
         s->GetError(start.errorText);
         start.line = s->GetLine();
         return start;
       },
       "Open COM1: failed!", device + ": Permission denied",
       "Join the group 'root' that owns the device (sudo adduser $USER root), then log in "
       "again."},
      // The .bin method over a box that asks for the image, then says nothing more.
      {"silent box", pty.SlavePath(), "image.bin",
       [](const std::string& f, const std::string& p, const TSessionContext& c) {
         auto s = std::make_unique<TZModemSDl>(c, [](TBytePort&) {
           auto link = std::make_unique<TFakeBoxLink>();
           link->Box({PacketImageChoose, 0, 0, 0});
           link->BoxResult(0);
           return link;
         });
         SetCurrentSession(s.get());
         TDownloadStart start;
         if (s->Init(f, p) != 0) start.session = std::move(s);
         return start;
       },
       "z2 :Time out",
       "No answer from the box on " + pty.SlavePath() + ": nothing came from it at all",
       "Check the serial cable, then press Herstarten and plug the box in again when asked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stored->clear();
    (*stored)["PortDevice1"] = c.device;
    Open({}, false);
    if (c.start) Controller().SetSessionStarter(c.start);
    wizard->StartDownloadOf(MakeFile(c.image));
    ASSERT_TRUE(wizard->RunToSessionEnd());
    EXPECT_EQ(Controller().Page(), TPage::Error);
    EXPECT_EQ(Shown(TControl::ErrorCodeEdit), c.errorText);
    EXPECT_EQ(Shown(TControl::ErrorReason), c.reason);
    EXPECT_EQ(Shown(TControl::ErrorAdvice).rfind(c.adviceStart, 0), 0u)
        << Shown(TControl::ErrorAdvice);
  }
  // The log is one click away.
  Controller().Command(TCommand::ShowLog);
  EXPECT_EQ(View().logShown, 1);
}

// The .dl method waiting on a pseudo-terminal that nobody speaks on; the controller's clock is
// the test's, so thirty seconds pass at once.
TEST_F(ControllerTest, ASilentBoxGetsAHintAfterThirtySecondsAndTheSessionWaitsOn) {
  TPtyPair line;
  const std::string image = OpenOnASilentLine(line);
  auto now = TWizardController::TClock::time_point{};
  Controller().SetClock([&] { return now; });
  wizard->StartDownloadOf(image);
  ASSERT_NE(Controller().Session(), nullptr) << Shown(TControl::ErrorCodeEdit);
  // No ticks yet: the clock stands still while the loop runs.
  ASSERT_TRUE(wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
  EXPECT_EQ(Shown(TControl::WaitLine), "Poort: COM1: = " + line.SlavePath());
  EXPECT_EQ(View().ToolTip(TControl::WaitLine), "Poort: COM1: = " + line.SlavePath());

  auto tick = [&](std::chrono::seconds at) {
    now = TWizardController::TClock::time_point{} + at;
    Controller().Tick(TTimer::Timer1);
  };
  tick(std::chrono::seconds(29));
  EXPECT_FALSE(View().Visible(TControl::WaitHint));
  tick(std::chrono::seconds(30));
  EXPECT_TRUE(View().Visible(TControl::WaitHint));
  EXPECT_FALSE(View().Visible(TControl::DownHint));
  EXPECT_EQ(Shown(TControl::WaitHint).rfind("Nog geen antwoord op deze poort.", 0), 0u)
      << Shown(TControl::WaitHint);
  EXPECT_EQ(Controller().Page(), TPage::WaitForResponse);
  EXPECT_EQ(Controller().Session()->GetState(), StateWaiting);

  // A byte on the line: something answers after all.
  ASSERT_EQ(write(line.MasterFd(), "\x55", 1), 1);
  ASSERT_TRUE(wizard->RunUntil([&] {
    tick(std::chrono::seconds(31));
    return !View().Visible(TControl::WaitHint);
  }));
  Controller().Command(TCommand::Abort);
  ASSERT_TRUE(wizard->RunToSessionEnd());
}

// The DSM-CC session waiting for a box that never speaks: its worker sits in a serial read.
TEST_F(ControllerTest, WaitingForTheBoxEndsByAbortOrByClosing) {
  TPtyPair line;
  const std::string image = OpenOnASilentLine(line);
  auto startAndWait = [&] {
    wizard->StartDownloadOf(image);
    ASSERT_NE(Controller().Session(), nullptr) << Shown(TControl::ErrorCodeEdit);
    ASSERT_TRUE(wizard->RunUntil([&] { return Controller().Page() == TPage::WaitForResponse; }));
    EXPECT_EQ(Shown(TControl::StatusLine), "Waiting for response");
  };

  startAndWait();
  Controller().Command(TCommand::Abort);
  ASSERT_TRUE(wizard->RunToSessionEnd());
  EXPECT_EQ(Controller().Page(), TPage::Error);
  EXPECT_EQ(Shown(TControl::ErrorCodeEdit), "Download aborted by user!");
  EXPECT_EQ(Shown(TControl::StatusLine), "Aborted by user");
  EXPECT_EQ(wizard->StoredString("Recent0"), image);

  // Closing asks, aborts, and the session is gone before the window has closed.
  Controller().Command(TCommand::Restart);
  startAndWait();
  View().questionAnswer = true;
  Controller().Command(TCommand::Exit);
  EXPECT_TRUE(View().closed);
  EXPECT_EQ(Controller().Session(), nullptr);
  EXPECT_FALSE(View().Running(TTimer::Timer1));
  EXPECT_EQ(wizard->StoredString("Filename"), image);
}

// Both methods, from the disconnect page to the ok page, against the box emulator on a
// pseudo-terminal that "Com 1:" stands for.
TEST_F(ControllerTest, RealDownloadsEndOnTheOkPageWithEveryByteDelivered) {
  struct {
    const char* role;
    const char* name;
    std::vector<uint8_t> bytes;
    const char* bottomTitle;
  } cases[] = {
      {"dl", "box.dl", BuildDlImage(DlImageWithModules({3000, 0, 700})), "Download progress"},
      {"bin", "box.bin", std::vector<uint8_t>(70000, 0x5A), "Download partion %"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.role);
    const std::string image = dir + "/" + c.name;
    ASSERT_TRUE(WriteFileBytes(image, c.bytes));
    TSubprocess box;
    ASSERT_TRUE(box.Start({BuildTool("box-emulator"), c.role, image}));
    const auto pty = box.WaitForLine("PTY ", 10000);
    ASSERT_TRUE(pty);
    (*stored)["PortDevice1"] = pty->substr(4);
    Open({}, false);

    wizard->StartDownloadOf(image);
    ASSERT_NE(Controller().Session(), nullptr) << Shown(TControl::ErrorCodeEdit);
    ASSERT_TRUE(wizard->RunToSessionEnd(60000));
    EXPECT_EQ(Controller().Page(), TPage::Ok) << Shown(TControl::ErrorCodeEdit);
    EXPECT_EQ(Shown(TControl::StatusLine), "Download OK");
    EXPECT_EQ(Shown(TControl::ProgTitle3), c.bottomTitle);
    const auto status = box.Wait(10000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << box.Stdout();
  }
}

TEST(StartArguments, FileAndSimulation) {
  struct {
    std::vector<std::string> arguments;
    std::optional<std::string> file;
    bool simulate;
  } const cases[] = {
      {{"brevant"}, std::nullopt, false},
      {{"brevant", "/img/a.dl"}, "/img/a.dl", false},
      {{"brevant", "/img/a.dl", "/img/b.bin"}, "/img/a.dl", false},
      {{"brevant", "--simulate", "/img/a.dl"}, "/img/a.dl", true},
      {{"brevant", "a b.dl", "--simulate"}, "a b.dl", true},
      {{"brevant", "/img/caf\xE9.dl"}, "/img/caf\xE9.dl", false},  // not UTF-8: kept as given
  };
  for (const auto& c : cases) {
    const TStartOptions options = ParseStartArguments(c.arguments);
    EXPECT_EQ(options.file, c.file) << c.arguments.size();
    EXPECT_EQ(options.simulate, c.simulate) << c.arguments.size();
  }
}

}  // namespace

// The Windows window, brevant.exe, under Wine, driven as a technician drives it: the image
// picked, a port chosen from the list, the pages walked to the end of a real download against
// the Linux box emulator on COM5, and the ways a download ends early.

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/windows/wine_fixture.h"

namespace {

using namespace wine_test;

class WineWindow : public TWineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TWineTest::SetUp());
    windowExe = winBuild + "/brevant.exe";
    ASSERT_TRUE(fs::exists(windowExe)) << windowExe;
    ASSERT_TRUE(driver.Start(winBuild + "/tests/window-driver.exe", WineEnv()));
    // The port list shows COM5, as Windows lists a port in its serial device map.
    ASSERT_EQ(Do("serialcomm \\Device\\Serial5 COM5"), "ok");
    ForgetSettings();
  }

  std::string Do(const std::string& command) { return driver.Do(command); }

  // A window of its own, which the driver drives from now on.
  void StartWindow(TSubprocess& window, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {Wine(), windowExe};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(window.Start(argv, WineEnv()));
    ASSERT_NE(Do("window"), "timeout");
    ASSERT_EQ(Do("page"), "pgWelcome");
  }

  // From the welcome page to the start of the download: the image typed over what the edit
  // box holds (or chosen before),
  // Enter, `port` chosen from the list of row `row`, Volgende, and Enter on the last page.
  void WalkToTheStart(const std::string& image, int row = 1, const std::string& port = kPort) {
    if (!image.empty()) {
      EXPECT_EQ(Do("replace FilenameEdit " + WindowsPath(image)), "ok");
    }
    EXPECT_EQ(Do("key FilenameEdit Return"), "ok");
    ASSERT_EQ(Do("wait-page pgPortConfig 10000"), "pgPortConfig");
    const std::string n = std::to_string(row);
    ASSERT_EQ(Do("choose PortDevice" + n + " " + port), "ok");
    EXPECT_EQ(Do("checked PortItem" + n), "1");
    EXPECT_EQ(Do("click PortConfigNextBn"), "ok");
    ASSERT_EQ(Do("wait-page pgDisconnect 10000"), "pgDisconnect");
    EXPECT_EQ(Do("key StartDownload Return"), "ok");
  }

  // Closes a window that has no download running: it goes without a question.
  void CloseWindow(TSubprocess& window) {
    EXPECT_EQ(Do("close"), "ok");
    EXPECT_EQ(Do("gone 15000"), "gone");
    EXPECT_EQ(window.Wait(15000), std::optional<int>(0));
  }

  std::string windowExe;
  TWindowDriver driver;
};

TEST_F(WineWindow, BothMethodsDownloadToTheSuccessPage) {
  const struct {
    const char* role;
    const char* verdict;
    bool browse;   // the image picked with "Bladeren" and the file dialog, else typed
    int progress;  // the group of the method's "Download progress"
  } cases[] = {{"dl", "modules matched", true, 3}, {"bin", "BIN OK", false, 2}};
  std::vector<std::string> images;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    const std::string image =
        std::string(c.role) == "dl" ? DlImage({150000, 0, 40000}) : BinImage(200000);
    images.push_back(WindowsPath(image));
    TSubprocess box, window;
    StartBox(box, {c.role, image});
    ASSERT_NO_FATAL_FAILURE(StartWindow(window));
    if (c.browse) {
      EXPECT_EQ(Do("click Browse"), "ok");
      EXPECT_EQ(Do("file-dialog 20000 " + WindowsPath(image)), "ok");
      EXPECT_EQ(Do("text FilenameEdit"), WindowsPath(image));
    }
    ASSERT_NO_FATAL_FAILURE(WalkToTheStart(c.browse ? std::string() : image));
    ASSERT_EQ(Do("wait-page pgOk 120000"), "pgOk") << Do("text ErrorCodeEdit");
    EXPECT_EQ(Do("status"), "Download OK");
    // The whole download's bar is full.
    EXPECT_EQ(Do("text ProgTitle" + std::to_string(c.progress)), "Download progress");
    std::istringstream bar(Do("bar " + std::to_string(c.progress)));
    int position = -1, maximum = -1;
    bar >> position >> maximum;
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(position, maximum);
    EXPECT_EQ(box.Wait(30000), std::optional<int>(0)) << box.Stderr();
    EXPECT_NE(box.Stdout().find(c.verdict), std::string::npos) << box.Stdout();
    // "Ok" leads back to the start.
    EXPECT_EQ(Do("click OK"), "ok");
    EXPECT_EQ(Do("wait-page pgWelcome 5000"), "pgWelcome");
    CloseWindow(window);
    EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);
  }
  // What the window remembers, as the next start reads it.
  auto settings = Settings();
  EXPECT_EQ(settings["Recent0"], images[1]);
  EXPECT_EQ(settings["Recent1"], images[0]);
  EXPECT_EQ(settings["Filename"], images[1]);
  EXPECT_EQ(settings["Port"], "0");
}

// The keyboard alone walks the wizard: Enter presses the page's default button, or the button
// that has the focus; Tab goes round the page, the arrows within the port group, checking
// as they go; Alt and a button's letter presses that button.
TEST_F(WineWindow, TheKeyboardWalksTheWizard) {
  const std::string image = DlImage({1000});
  TSubprocess window;
  ASSERT_NO_FATAL_FAILURE(StartWindow(window));
  // The focus comes with the window's activation, a moment after it shows.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Do("focus") == "none" && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Do("focus"), "FilenameEdit");
  EXPECT_EQ(Do("type FilenameEdit " + WindowsPath(image)), "ok");
  EXPECT_EQ(Do("press Return"), "ok");
  ASSERT_EQ(Do("wait-page pgPortConfig 5000"), "pgPortConfig");
  EXPECT_EQ(Do("focus"), "PortConfigNextBn");
  EXPECT_EQ(Do("press Tab"), "ok");
  EXPECT_EQ(Do("focus"), "PortItem1");
  EXPECT_EQ(Do("press Down"), "ok");
  EXPECT_EQ(Do("focus"), "PortItem2");
  EXPECT_EQ(Do("checked PortItem2"), "1");
  EXPECT_EQ(Do("checked PortItem1"), "0");
  EXPECT_EQ(Do("press Tab"), "ok");
  EXPECT_EQ(Do("focus"), "PortDevice2");
  EXPECT_EQ(Do("alt t"), "ok");  // "&Terug"
  EXPECT_EQ(Do("wait-page pgWelcome 5000"), "pgWelcome");
  EXPECT_EQ(Do("alt v"), "ok");  // "&Volgende"
  ASSERT_EQ(Do("wait-page pgPortConfig 5000"), "pgPortConfig");
  EXPECT_EQ(Do("checked PortItem2"), "1");
  EXPECT_EQ(Do("press Return"), "ok");
  ASSERT_EQ(Do("wait-page pgDisconnect 5000"), "pgDisconnect");
  EXPECT_EQ(Do("focus"), "StartDownload");
  EXPECT_EQ(Do("press Tab"), "ok");
  EXPECT_EQ(Do("focus"), "DisconnBackBn");
  EXPECT_EQ(Do("press Return"), "ok");  // the focused "Terug", not the default
  EXPECT_EQ(Do("wait-page pgPortConfig 5000"), "pgPortConfig");
  CloseWindow(window);
}

// A line that hangs up: the error page gives the error text, the reason and what to do, and
// its "Logboek" shows what the download did; the log is saved as it shows.
TEST_F(WineWindow, TheErrorPageSaysWhyTheLineWasLost) {
  const std::string image = DlImage({40000, 3000, 70000});
  TSubprocess box, window;
  StartBox(box, {"dl", "--strict", "--hangup-at", "request:3", image});
  ASSERT_NO_FATAL_FAILURE(StartWindow(window));
  ASSERT_NO_FATAL_FAILURE(WalkToTheStart(image));
  ASSERT_EQ(Do("wait-page pgError 60000"), "pgError");
  EXPECT_EQ(Do("text ErrorCodeEdit"), "dsmcc 0110: Download interrupted, timed out");
  EXPECT_EQ(Do("text ErrorReason"), "COM5: the device has gone");
  EXPECT_NE(Do("text ErrorAdvice").find("press Herstarten"), std::string::npos);
  EXPECT_EQ(Do("status"), "Download error");

  EXPECT_EQ(Do("click ErrorLog"), "ok");
  EXPECT_EQ(Do("form BrevantLog 10000"), "Log");
  const std::string log = Do("form-text BrevantLog 101");
  EXPECT_EQ(log.rfind("\\nDownload of " + WindowsPath(image) + " on COM1: (COM5)", 0), 0u) << log;
  EXPECT_NE(log.find("Download error: dsmcc 0110"), std::string::npos) << log;
  const std::string saved = temp.File("saved.log");
  EXPECT_EQ(Do("form-click BrevantLog 100"), "ok");
  EXPECT_EQ(Do("file-dialog 20000 " + WindowsPath(saved)), "ok");
  // The window writes the file once the dialog has gone.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(saved) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto bytes = ReadFile(saved);
  ASSERT_TRUE(bytes.has_value());
  std::string text(bytes->begin(), bytes->end());
  EXPECT_EQ(text.rfind("\r\nDownload of ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // The memo's line breaks are the file's.
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      shown += "\\n";
      ++i;
    } else {
      shown += text[i];
    }
  }
  EXPECT_EQ(shown, log + "\\n");

  EXPECT_EQ(Do("click Restart"), "ok");
  EXPECT_EQ(Do("wait-page pgWelcome 5000"), "pgWelcome");
  CloseWindow(window);
}

// The abort button of the downloading page stops the download at once; the work files of a
// ".bin" download go with it.
TEST_F(WineWindow, AbortStopsTheDownload) {
  for (const char* role : {"dl", "bin"}) {
    SCOPED_TRACE(role);
    const std::string image = std::string(role) == "dl" ? DlImage({200000}) : BinImage(400000);
    TSubprocess box, window;
    StartBox(box, {role, "--baud", "19200", image});
    ASSERT_NO_FATAL_FAILURE(StartWindow(window));
    ASSERT_NO_FATAL_FAILURE(WalkToTheStart(image));
    ASSERT_EQ(Do("wait-page pgDownloading 60000"), "pgDownloading");
    EXPECT_EQ(Do("status"), "Downloading...");
    EXPECT_EQ(Do("click downlAbort"), "ok");
    EXPECT_EQ(Do("wait-page pgError 10000"), "pgError");
    EXPECT_EQ(Do("text ErrorCodeEdit"), "Download aborted by user!");
    EXPECT_EQ(Do("status"), "Aborted by user");
    EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);
    CloseWindow(window);
    box.Signal(SIGTERM);
    box.Wait(10000);
  }
}

// Closing the window while a download runs asks first; No goes on, Yes aborts the download,
// removes its work files, keeps the settings and ends the program, and the port is free for
// the next program.
TEST_F(WineWindow, ClosingTheWindowWhileDownloadingAsksThenAbortsAndFreesThePort) {
  const std::string image = BinImage(400000);
  TSubprocess box, window;
  StartBox(box, {"bin", "--baud", "19200", image});
  ASSERT_NO_FATAL_FAILURE(StartWindow(window));
  ASSERT_NO_FATAL_FAILURE(WalkToTheStart(image));
  ASSERT_EQ(Do("wait-page pgDownloading 60000"), "pgDownloading");
  const std::string question = "Exit|Brevant in progress!\\nDo you really want to exit?";
  EXPECT_EQ(Do("close"), "ok");
  EXPECT_EQ(Do("dialog 10000"), question);
  EXPECT_EQ(Do("answer 7"), "ok");  // No
  EXPECT_EQ(Do("wait-page pgDownloading 2000"), "pgDownloading");
  EXPECT_EQ(Do("status"), "Downloading...");
  EXPECT_EQ(Do("close"), "ok");
  EXPECT_EQ(Do("dialog 10000"), question);
  const auto yes = Clock::now();
  EXPECT_EQ(Do("answer 6"), "ok");  // Yes
  EXPECT_EQ(Do("gone 15000"), "gone");
  EXPECT_EQ(window.Wait(15000), std::optional<int>(0));
  EXPECT_LT(Clock::now() - yes, std::chrono::seconds(10));
  EXPECT_EQ(WorkDirsLeft(prefix).size(), leftBefore);
  EXPECT_EQ(Settings()["Filename"], WindowsPath(image));
  box.Signal(SIGTERM);
  box.Wait(10000);
  // The port is free: the command line downloads over it.
  Download("dl", DlImage({20000}), kPort);
}

// A USB adapter pulled while the port page shows goes from the list within a second or two;
// chosen anyway, it is "not present" on the error page. Pulled while downloading, the download
// ends at once with the reason.
TEST_F(WineWindow, APortThatGoesAwayLeavesTheListAndSaysSo) {
  const std::string image = DlImage({200000});
  TSubprocess box, window;
  ASSERT_EQ(Do("serialcomm \\Device\\VCP0 COM7"), "ok");
  ASSERT_NO_FATAL_FAILURE(StartWindow(window));
  EXPECT_EQ(Do("type FilenameEdit " + WindowsPath(image)), "ok");
  EXPECT_EQ(Do("key FilenameEdit Return"), "ok");
  ASSERT_EQ(Do("wait-page pgPortConfig 10000"), "pgPortConfig");
  const auto listed = [&](bool wanted) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      if ((Do("items PortDevice1").find("COM7") != std::string::npos) == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  };
  EXPECT_TRUE(listed(true));
  ASSERT_EQ(Do("serialcomm \\Device\\VCP0"), "ok");  // pulled
  EXPECT_TRUE(listed(false)) << Do("items PortDevice1");
  EXPECT_NE(Do("items PortDevice1").find("COM5"), std::string::npos);
  // Typed into row 3, which it selects.
  EXPECT_EQ(Do("replace PortDevice3 COM7"), "ok");
  EXPECT_EQ(Do("checked PortItem3"), "1");
  EXPECT_EQ(Do("click PortConfigNextBn"), "ok");
  ASSERT_EQ(Do("wait-page pgDisconnect 10000"), "pgDisconnect");
  EXPECT_EQ(Do("key StartDownload Return"), "ok");
  ASSERT_EQ(Do("wait-page pgError 10000"), "pgError");
  EXPECT_EQ(Do("text ErrorCodeEdit"), "Open COM3: failed!");
  EXPECT_EQ(Do("text ErrorReason").rfind("COM7: not present", 0), 0u);
  EXPECT_EQ(Do("text ErrorAdvice"),
            "The device is not there: check that the adapter is plugged in, then choose its "
            "device on the port page.");

  // Now COM5 is pulled in the middle of a download.
  EXPECT_EQ(Do("click Restart"), "ok");
  StartBox(box, {"dl", "--baud", "19200", image});
  ASSERT_NO_FATAL_FAILURE(WalkToTheStart(std::string()));
  ASSERT_EQ(Do("wait-page pgDownloading 60000"), "pgDownloading");
  std::error_code ec;
  fs::remove(PortLink(kPort), ec);
  box.Signal(SIGKILL);
  const auto pulled = Clock::now();
  EXPECT_EQ(Do("wait-page pgError 10000"), "pgError");
  EXPECT_LT(Clock::now() - pulled, std::chrono::seconds(5));
  EXPECT_EQ(Do("text ErrorReason"), "COM5: the device has gone");
  CloseWindow(window);
}

// A second window on the port a download holds is told the port is in use, and the first
// download goes on to its end.
TEST_F(WineWindow, ASecondWindowOnThePortInUseIsToldSo) {
  const std::string image = DlImage({20000});
  TSubprocess box, first, second;
  StartBox(box, {"dl", "--baud", "19200", image});
  ASSERT_NO_FATAL_FAILURE(StartWindow(first));
  ASSERT_NO_FATAL_FAILURE(WalkToTheStart(image));
  ASSERT_EQ(Do("wait-page pgDownloading 60000"), "pgDownloading");
  ASSERT_NO_FATAL_FAILURE(StartWindow(second));
  ASSERT_NO_FATAL_FAILURE(WalkToTheStart(image));
  ASSERT_EQ(Do("wait-page pgError 10000"), "pgError");
  EXPECT_EQ(Do("text ErrorReason"), "COM5: in use by another program");
  EXPECT_EQ(Do("text ErrorAdvice"),
            "Another program is using the device: close it, then press Herstarten.");
  CloseWindow(second);
  EXPECT_EQ(Do("use 0"), "ok");
  EXPECT_EQ(Do("wait-page pgOk 120000"), "pgOk");
  EXPECT_EQ(box.Wait(30000), std::optional<int>(0));
  EXPECT_NE(box.Stdout().find("modules matched"), std::string::npos) << box.Stdout();
  CloseWindow(first);
}

// An image in a folder named in Polish, Greek and Chinese (outside the ANSI code page),
// picked in the file dialog, downloads over COM12 (typed into row 4, which it selects), and
// is the first recent file after a restart.
TEST_F(WineWindow, AnImageNamedInAnyScriptIsRememberedAcrossARestart) {
  const fs::path folder = fs::path(temp.Path()) / "Łukasz" / "Εικόνα 映像";
  fs::create_directories(folder);
  const std::string image = (folder / "été.dl").string();
  WriteFile(image, BuildDlImage(DlImageWithModules({30000, 2000})));
  TSubprocess box, window;
  StartBox(box, {"dl", image}, "COM12");
  ASSERT_NO_FATAL_FAILURE(StartWindow(window));
  EXPECT_EQ(Do("click Browse"), "ok");
  EXPECT_EQ(Do("file-dialog 20000 " + WindowsPath(image)), "ok");
  EXPECT_EQ(Do("text FilenameEdit"), WindowsPath(image));
  EXPECT_EQ(Do("key FilenameEdit Return"), "ok");
  ASSERT_EQ(Do("wait-page pgPortConfig 10000"), "pgPortConfig");
  EXPECT_EQ(Do("replace PortDevice4 COM12"), "ok");
  EXPECT_EQ(Do("checked PortItem4"), "1");
  EXPECT_EQ(Do("click PortConfigNextBn"), "ok");
  ASSERT_EQ(Do("wait-page pgDisconnect 10000"), "pgDisconnect");
  EXPECT_EQ(Do("key StartDownload Return"), "ok");
  ASSERT_EQ(Do("wait-page pgOk 60000"), "pgOk") << Do("text ErrorCodeEdit");
  EXPECT_EQ(box.Wait(30000), std::optional<int>(0));
  EXPECT_EQ(Do("click OK"), "ok");
  // Another name in the edit box, so that only the recent list can bring the image back.
  EXPECT_EQ(Do("replace FilenameEdit C:\\other.dl"), "ok");
  CloseWindow(window);

  TSubprocess again;
  ASSERT_NO_FATAL_FAILURE(StartWindow(again));
  EXPECT_EQ(Do("text FilenameEdit"), "C:\\other.dl");
  EXPECT_EQ(Do("menu File1"), "ok");
  EXPECT_EQ(Do("pick Recent1"), "ok");
  EXPECT_EQ(Do("text FilenameEdit"), WindowsPath(image));
  CloseWindow(again);
}

// The Help menu's hints in the status bar, the About box, and the help's search over the
// topics' text.
TEST_F(WineWindow, TheHelpMenuItsHintsTheAboutBoxAndTheHelp) {
  TSubprocess window;
  ASSERT_NO_FATAL_FAILURE(StartWindow(window));
  EXPECT_EQ(Do("menu HelpMenu"), "ok");
  EXPECT_EQ(Do("status"), "Toon het Help scherm.");  // the first item is marked
  EXPECT_EQ(Do("pick HelpAboutItem"), "ok");
  EXPECT_EQ(Do("status"), "");  // the menu has closed, its hint with it
  EXPECT_EQ(Do("form BrevantAbout 10000"), "About");
  EXPECT_EQ(Do("form-text BrevantAbout 100"), "Brevant");
  EXPECT_EQ(Do("form-text BrevantAbout 102"), "Version 1.2");
  EXPECT_EQ(Do("form-click BrevantAbout 1"), "ok");
  EXPECT_EQ(Do("form-gone BrevantAbout 5000"), "gone");

  EXPECT_EQ(Do("menu HelpMenu"), "ok");
  EXPECT_EQ(Do("pick HelpSearchItem"), "ok");
  EXPECT_EQ(Do("form BrevantHelp 10000"), "Brevant Server Help");
  EXPECT_EQ(Do("form-list BrevantHelp 101"),
            "Inhoud|Een image downloaden|De COM-poort kiezen|Problemen oplossen|"
            "Foutmeldingen en hun codes|Het logboek|Help gebruiken");
  // An error text as the error page shows it finds the topic that explains it.
  EXPECT_EQ(Do("form-type BrevantHelp 100 z2 :Time out"), "ok");
  const auto end = Clock::now() + std::chrono::seconds(5);
  std::string found;
  while (Clock::now() < end &&
         (found = Do("form-list BrevantHelp 101")).find('|') != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(found, "Foutmeldingen en hun codes");
  // The one topic left is shown: its title heads the text.
  EXPECT_EQ(Do("form-text BrevantHelp 102"), "Foutmeldingen en hun codes");
  CloseWindow(window);
}

}  // namespace

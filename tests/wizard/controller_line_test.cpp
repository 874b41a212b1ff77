// The wizard over serial lines: pseudo-terminals, the box emulator, a /dev of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"
#include "settings/settings.h"
#include "tests/support/subprocess.h"
#include "tests/wizard/controller_fixture.h"
#include "tests/zmdownload/fake_link.h"
#include "tools/box_emulator/dl_image_writer.h"
#include "wizard/controller.h"
#include "zmdownload/request_dialogue.h"
#include "zmdownload/zmodem_sdl.h"

namespace {

class LineTest : public ControllerTest {
 protected:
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
};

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
        return TDownloadStart{nullptr, "stopped by the test", TFailureKind::Unknown, {}};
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
    Fail("Open " + p + " failed!", TFailureKind::PortOpen);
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
         s->GetError(start.errorText, start.failureKind);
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
TEST_F(LineTest, ASilentBoxGetsAHintAfterThirtySecondsAndTheSessionWaitsOn) {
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
TEST_F(LineTest, WaitingForTheBoxEndsByAbortOrByClosing) {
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

}  // namespace

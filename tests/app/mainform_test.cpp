#include "app/mainform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/helpwindow.h"
#include "app/logform.h"
#include "settings/settings.h"
#include "dsmcc/dsmcc_failures.h"
#include "dsmcc/dsmcc_sdl.h"
#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"
#include "tests/app/app_test_support.h"
#include "tests/support/subprocess.h"
#include "tests/zmdownload/fake_link.h"
#include "tools/box_emulator/dl_image_writer.h"
#include "zmdownload/image_split.h"
#include "zmdownload/request_dialogue.h"
#include "zmdownload/zmdownload_failures.h"
#include "zmdownload/zmodem_sdl.h"

namespace {

constexpr int kWaitMs = 10000;

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ClearSettings();
    ASSERT_TRUE(dir.isValid());
  }

  void TearDown() override {
    form.reset();
    log.reset();
  }

  // The window as the program builds it: shown, with a log window beside it. The tests walk
  // the simulated download unless they ask for the box's methods.
  void Open(std::optional<std::string> commandLineFile = {}, bool simulate = true) {
    form = std::make_unique<TMainForm>(boxes, TStartOptions{commandLineFile, simulate});
    log = std::make_unique<TLog>(boxes);
    form->SetForms(nullptr, log.get());
    form->show();
  }

  QString MakeFile(const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("image");
    return path;
  }

  template <typename T>
  T* Find(const char* name) {
    T* child = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QString Page() { return Find<QStackedWidget>("PageControl1")->currentWidget()->objectName(); }
  void Click(const char* button) { Find<QPushButton>(button)->click(); }
  QString Status() { return form->statusBar()->currentMessage(); }
  QString Text(const char* label) { return Find<QLabel>(label)->text(); }

  // Welcome -> port -> disconnect -> start, for a file that passes the welcome checks.
  void StartDownloadOf(const QString& file) {
    Find<QLineEdit>("FilenameEdit")->setText(file);
    Click("welcomeNext");
    ASSERT_EQ(Page(), "pgPortConfig");
    Click("PortConfigNextBn");
    ASSERT_EQ(Page(), "pgDisconnect");
    Click("StartDownload");
  }
  bool WaitForSessionEnd() {
    return WaitUntil([this] { return form->Session() == nullptr; }, kWaitMs);
  }

  static QVariant Stored(const char* name) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrune"),
                    QStringLiteral("Brevant Server"));
    return store.value(QString::fromLatin1(name));
  }
  static void Store(const char* name, const QVariant& value) {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrune"),
                    QStringLiteral("Brevant Server"));
    store.setValue(QString::fromLatin1(name), value);
    store.sync();
  }

  QTemporaryDir dir;
  TScriptedBoxes boxes;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<TLog> log;
};

TEST_F(MainFormTest, WelcomePageRefusesWhatCannotBeDownloaded) {
  Open();
  const QString missing = dir.filePath("none.dl");
  struct {
    const char* what;
    QString file;
    std::string kind;
    QString text;
    QString caption;
  } const cases[] = {
      {"empty name", "", "Information",
       "You have to choose a file to download first!\n\nUse the 'Browse' button or 'Open' in "
       "the 'File' menu.",
       "File"},
      {"missing file", missing, "Error",
       "Error on open file '" + missing + "'\n\nNo such file or directory", "Error"},
      {"unsupported suffix", MakeFile("image.dlx"), "Error", "Unsupported file type", "Error"},
      {"no suffix", MakeFile("image"), "Error", "Unsupported file type", "Error"},
  };
  for (const auto& c : cases) {
    boxes.calls.clear();
    Find<QLineEdit>("FilenameEdit")->setText(c.file);
    Click("welcomeNext");
    ASSERT_EQ(boxes.calls.size(), 1u) << c.what;
    EXPECT_EQ(boxes.calls[0].kind, c.kind) << c.what;
    EXPECT_EQ(boxes.calls[0].text, c.text) << c.what;
    EXPECT_EQ(boxes.calls[0].caption, c.caption) << c.what;
    EXPECT_EQ(Page(), "pgWelcome") << c.what;
  }

  // Enter alone walks the wizard: each page's default button takes it, even after the
  // button that had the focus went away with its page.
  boxes.calls.clear();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QLineEdit* edit = Find<QLineEdit>("FilenameEdit");
  edit->setText(MakeFile("IMAGE.DL"));
  edit->setFocus();
  const char* const walk[] = {"pgPortConfig", "pgDisconnect", "pgInit"};
  for (const char* next : walk) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << next;
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(Page(), next);
  }
  ASSERT_TRUE(WaitUntil([this] { return Page() == "pgOk"; }, kWaitMs));
  ASSERT_TRUE(WaitForSessionEnd());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(Page(), "pgWelcome");
  ASSERT_EQ(boxes.calls.size(), 1u);  // only the simulation's question
  EXPECT_EQ(boxes.calls[0].kind, "OkCancel");
}

TEST_F(MainFormTest, SimulatedDownloadEndsOnTheOkPage) {
  Open();
  const QString file = MakeFile("image.dl");
  QStringList pages;
  QObject::connect(Find<QStackedWidget>("PageControl1"), &QStackedWidget::currentChanged,
                   [this, &pages] { pages << Page(); });
  QString pageWhileAsked;
  boxes.onOkCancel = [&] {
    // The question comes while the window follows the waiting session.
    EXPECT_TRUE(WaitUntil([this] { return Page() == "pgWaitForResponse"; }, kWaitMs));
    pageWhileAsked = Page();
    return true;
  };
  StartDownloadOf(file);
  ASSERT_TRUE(WaitForSessionEnd());

  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].kind, "OkCancel");
  EXPECT_EQ(boxes.calls[0].text, "Click OK to simulate connecting mains connector");
  EXPECT_EQ(boxes.calls[0].caption, "Connect..");
  EXPECT_EQ(pageWhileAsked, "pgWaitForResponse");
  // From the start button on: init, waiting, (downloading, if a tick fell there), ok.
  const QStringList walked = pages.mid(pages.indexOf("pgInit"));
  ASSERT_GE(walked.size(), 3) << pages.join(' ').toStdString();
  EXPECT_EQ(walked[0], "pgInit");
  EXPECT_EQ(walked[1], "pgWaitForResponse");
  EXPECT_EQ(walked.back(), "pgOk");
  EXPECT_EQ(Page(), "pgOk");
  EXPECT_EQ(Status(), "Download OK");
  // The last values the simulation published stay shown.
  EXPECT_EQ(Text("ProgCur1"), "9");
  EXPECT_EQ(Text("ProgCur2"), "3");
  EXPECT_EQ(Text("ProgCur3"), "4");
  EXPECT_EQ(Text("ProgMax1"), "0");
  // A download that started is the head of the recent list, in the store too.
  EXPECT_EQ(Stored("Recent0").toString(), file);
  EXPECT_EQ(Stored("Recent1").toString(), "");
  // The log window got the window's lines.
  const QString logText = log->findChild<QPlainTextEdit*>("Memo1")->toPlainText();
  EXPECT_TRUE(logText.contains(" of " + file + " on COM1:")) << logText.toStdString();
  EXPECT_TRUE(logText.contains("Download OK")) << logText.toStdString();

  Click("OK");
  EXPECT_EQ(Page(), "pgWelcome");
}

TEST_F(MainFormTest, CancelInTheConnectQuestionEndsInTimeOut) {
  Open();
  boxes.onOkCancel = [] { return false; };
  StartDownloadOf(MakeFile("image.bin"));
  ASSERT_TRUE(WaitForSessionEnd());
  EXPECT_EQ(Page(), "pgError");
  EXPECT_EQ(Find<QLineEdit>("ErrorCodeEdit")->text(), "Time out...");
  EXPECT_EQ(Status(), "Download error");
  Click("Restart");
  EXPECT_EQ(Page(), "pgWelcome");
}

TEST_F(MainFormTest, AbortWhileWaitingShowsTheAbortPage) {
  Open();
  bool abortedPageShown = false;
  boxes.onOkCancel = [&] {
    EXPECT_TRUE(WaitUntil([this] { return Page() == "pgWaitForResponse"; }, kWaitMs));
    Click("downlAbort2");
    // The next tick shows the result while the question is still open; the session must
    // survive until the question has returned.
    abortedPageShown = WaitUntil([this] { return Page() == "pgError"; }, kWaitMs);
    EXPECT_NE(form->Session(), nullptr);
    return true;
  };
  StartDownloadOf(MakeFile("image.dl"));
  ASSERT_TRUE(WaitForSessionEnd());
  EXPECT_TRUE(abortedPageShown);
  EXPECT_EQ(Page(), "pgError");
  EXPECT_EQ(Find<QLineEdit>("ErrorCodeEdit")->text(), "Download aborted by user!");
  EXPECT_EQ(Status(), "Aborted by user");
}

TEST_F(MainFormTest, ClosingDuringADownloadAsksFirst) {
  Open();
  const QString file = MakeFile("image.dl");
  boxes.onOkCancel = [&] {
    EXPECT_TRUE(WaitUntil([this] { return Page() == "pgWaitForResponse"; }, kWaitMs));
    boxes.questionAnswer = false;
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Session()->GetState(), StateWaiting);
    boxes.questionAnswer = true;
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Session()->GetState(), StateAborted);
    return true;
  };
  StartDownloadOf(file);
  ASSERT_TRUE(WaitForSessionEnd());
  int questions = 0;
  for (const auto& call : boxes.calls) {
    if (call.kind != "Question") continue;
    ++questions;
    EXPECT_EQ(call.text, "Brevant in progress!\nDo you really want to exit?");
    EXPECT_EQ(call.caption, "Exit");
  }
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(Stored("Filename").toString(), file);
  EXPECT_EQ(Stored("Port").toInt(), 0);

  // Without a session the window closes without a question.
  boxes.calls.clear();
  form->show();
  form->close();
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, FirstStartAndStoredSettings) {
  Open();
  EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), "");
  EXPECT_TRUE(Find<QRadioButton>("PortItem1")->isChecked());
  form->File1Click();
  EXPECT_TRUE(Find<QAction>("Open1")->isEnabled());
  EXPECT_FALSE(Find<QAction>("Separator1")->isVisible());
  for (const char* recent : {"Recent1", "Recent2", "Recent3", "Recent4", "Recent5"}) {
    EXPECT_FALSE(Find<QAction>(recent)->isVisible()) << recent;
  }
  EXPECT_EQ(Find<QComboBox>("PortDevice1")->currentText().toStdString(), DefaultComPortDevice(1));
  form.reset();

  struct {
    int stored;
    const char* checked;  // nothing when no item is selected
    const char* portName;
  } const ports[] = {
      {2, "PortItem3", "COM3:"},
      {7, "PortItem4", "COM4:"},
      {-3, nullptr, "COM0:"},
  };
  for (const auto& p : ports) {
    ClearSettings();
    Store("Filename", "/stored/name.dl");
    Store("Port", p.stored);
    Open();
    EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), "/stored/name.dl");
    for (const char* item : {"PortItem1", "PortItem2", "PortItem3", "PortItem4"}) {
      const bool expected = p.checked != nullptr && std::string(item) == p.checked;
      EXPECT_EQ(Find<QRadioButton>(item)->isChecked(), expected) << p.stored << " " << item;
    }
    // The port name reaches the session; the simulated one ignores it, so the log shows it.
    boxes.onOkCancel = [] { return true; };
    StartDownloadOf(MakeFile("port.dl"));
    ASSERT_TRUE(WaitForSessionEnd());
    const QString logText = log->findChild<QPlainTextEdit*>("Memo1")->toPlainText();
    EXPECT_TRUE(logText.contains(QStringLiteral(" on %1").arg(p.portName)))
        << p.stored << ": " << logText.toStdString();
    form.reset();
  }

  // A name on the command line replaces the stored one, starts nothing, and is what close
  // stores.
  ClearSettings();
  Store("Filename", "/stored/name.dl");
  Open(std::string("/given/image.bin"));
  EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), "/given/image.bin");
  EXPECT_EQ(Page(), "pgWelcome");
  EXPECT_EQ(form->Session(), nullptr);
  form->close();
  EXPECT_EQ(Stored("Filename").toString(), "/given/image.bin");
}

TEST_F(MainFormTest, RecentFilesKeepTheFiveLatestWithoutDuplicates) {
  Open();
  MakeFile("a.dl");
  const QString names[] = {"a.dl", "b.dl", "c.bin", "d.dl", "e.dl", "A.DL", "f&g.dl"};
  for (const QString& name : names) {
    StartDownloadOf(MakeFile(name));
    ASSERT_TRUE(WaitForSessionEnd()) << name.toStdString();
    Click("OK");
  }
  // Seven different files: a.dl and b.dl, the oldest, are gone (on Linux A.DL is a file of
  // its own).
  const QString expected[] = {"f&g.dl", "A.DL", "e.dl", "d.dl", "c.bin"};
  form->File1Click();
  EXPECT_TRUE(Find<QAction>("Separator1")->isVisible());
  for (int i = 0; i < 5; ++i) {
    const QString path = dir.filePath(expected[i]);
    QAction* item = Find<QAction>(QStringLiteral("Recent%1").arg(i + 1).toLatin1().constData());
    EXPECT_TRUE(item->isVisible()) << i;
    // A '&' in a name must not turn into an accelerator.
    EXPECT_EQ(item->text(), QString(path).replace("&", "&&")) << i;
    EXPECT_EQ(Stored(QStringLiteral("Recent%1").arg(i).toLatin1().constData()).toString(), path)
        << i;
  }
  Find<QAction>("Recent1")->trigger();
  EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), dir.filePath("f&g.dl"));

  // Behind the welcome page the file can't be changed from the menu.
  Click("welcomeNext");
  form->File1Click();
  EXPECT_FALSE(Find<QAction>("Open1")->isEnabled());
  EXPECT_FALSE(Find<QAction>("Separator1")->isVisible());
  for (const char* recent : {"Recent1", "Recent2", "Recent3", "Recent4", "Recent5"}) {
    EXPECT_FALSE(Find<QAction>(recent)->isVisible()) << recent;
  }
  EXPECT_TRUE(Find<QAction>("Separator2")->isVisible());
  EXPECT_TRUE(Find<QAction>("Exit1")->isVisible());
}

TEST_F(MainFormTest, BrowseStartsInTheStoredDirectoryAndStoresTheLastOne) {
  const QString first = dir.filePath("first");
  const QString second = dir.filePath("second");
  ASSERT_TRUE(QDir().mkdir(first));
  ASSERT_TRUE(QDir().mkdir(second));
  Store("dir", first);
  Open(std::string("/kept/image.dl"));
  auto* dialog = Find<QFileDialog>("OpenDialog1");
  // Answers the dialog once it is up: note where it opened, move to `where`, type `typed`
  // (nothing: cancel).
  QString openedIn;
  auto browse = [&](const QString& where, const QString& typed) {
    QTimer::singleShot(0, dialog, [&, dialog, where, typed] {
      openedIn = dialog->directory().absolutePath();
      dialog->setDirectory(where);
      QDialog* asDialog = dialog;
      if (typed.isEmpty()) {
        asDialog->reject();
      } else {
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
        asDialog->accept();
      }
    });
    Click("Browse");
  };

  browse(second, QString());
  EXPECT_EQ(openedIn, first);
  EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), "/kept/image.dl");
  EXPECT_EQ(Stored("dir").toString(), second);

  browse(second, "typed");
  EXPECT_EQ(openedIn, second);
  EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), second + "/typed.dl");
}

// The DSM-CC session waiting for a box that never speaks: its worker sits in a serial read.
TEST_F(MainFormTest, WaitingForTheBoxEndsByAbortOrByClosing) {
  TPtyPair line;
  ASSERT_TRUE(line.Create());
  Store("PortDevice1", QString::fromStdString(line.SlavePath()));
  const std::vector<uint8_t> bytes = BuildDlImage(DlImageWithModules({300, 40}));
  const QString image = dir.filePath("box.dl");
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  Open({}, false);
  auto startAndWait = [&] {
    StartDownloadOf(image);
    ASSERT_NE(form->Session(), nullptr) << Find<QLineEdit>("ErrorCodeEdit")->text().toStdString();
    ASSERT_TRUE(WaitUntil([this] { return Page() == "pgWaitForResponse"; }, kWaitMs));
    EXPECT_EQ(Status(), "Waiting for response");
  };

  startAndWait();
  Click("downlAbort2");
  ASSERT_TRUE(WaitForSessionEnd());
  EXPECT_EQ(Page(), "pgError");
  EXPECT_EQ(Find<QLineEdit>("ErrorCodeEdit")->text(), "Download aborted by user!");
  EXPECT_EQ(Status(), "Aborted by user");
  EXPECT_EQ(Stored("Recent0").toString(), image);

  // Closing asks, aborts, and the session is gone before the window has closed.
  Click("Restart");
  startAndWait();
  boxes.questionAnswer = true;
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->Session(), nullptr);
  EXPECT_EQ(Stored("Filename").toString(), image);
}

// Both methods, from the disconnect page to pgOk, against the box emulator on a
// pseudo-terminal that "Com 1:" stands for.
TEST_F(MainFormTest, RealDownloadsEndOnTheOkPageWithEveryByteDelivered) {
  struct {
    const char* role;
    const char* name;
    std::vector<uint8_t> bytes;
    const char* bottomTitle;
  } cases[] = {
      {"dl", "box.dl", BuildDlImage(DlImageWithModules({3000, 0, 700})), "Download progress"},
      {"bin", "box.bin", std::vector<uint8_t>(70000, 0x5A), "Download partion %"},
  };
  Open({}, false);
  for (auto& c : cases) {
    SCOPED_TRACE(c.role);
    const QString image = dir.filePath(QString::fromLatin1(c.name));
    {
      QFile file(image);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(reinterpret_cast<const char*>(c.bytes.data()),
                 static_cast<qint64>(c.bytes.size()));
    }
    TSubprocess box;
    ASSERT_TRUE(box.Start({BuildTool("box-emulator"), c.role, image.toStdString()}));
    const auto pty = box.WaitForLine("PTY ", kWaitMs);
    ASSERT_TRUE(pty);
    Store("PortDevice1", QString::fromStdString(pty->substr(4)));
    form.reset();
    Open({}, false);

    StartDownloadOf(image);
    ASSERT_NE(form->Session(), nullptr) << Find<QLineEdit>("ErrorCodeEdit")->text().toStdString();
    ASSERT_TRUE(WaitForSessionEnd());
    EXPECT_EQ(Page(), "pgOk") << Find<QLineEdit>("ErrorCodeEdit")->text().toStdString();
    EXPECT_EQ(Status(), "Download OK");
    EXPECT_EQ(Text("ProgTitle3"), c.bottomTitle);
    const auto status = box.Wait(kWaitMs);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << box.Stdout();
    Click("OK");
    EXPECT_EQ(Page(), "pgWelcome");
  }
}

TEST_F(MainFormTest, FailedInitShowsTheSessionsErrorAndStartsNothing) {
  // A port device that cannot exist: the DSM-CC session's Init fails on the main thread.
  Store("PortDevice1", "/nonexistent/brevant-tty");
  Open({}, false);
  StartDownloadOf(MakeFile("image.dl"));
  EXPECT_EQ(Page(), "pgError");
  EXPECT_FALSE(Find<QLineEdit>("ErrorCodeEdit")->text().isEmpty());
  EXPECT_EQ(form->Session(), nullptr);
  EXPECT_FALSE(Find<QTimer>("Timer1")->isActive());
  EXPECT_EQ(Stored("Recent0").toString(), "");
  EXPECT_TRUE(boxes.calls.empty());
}

TEST(StartArguments, FileAndSimulation) {
  struct {
    std::vector<std::string> arguments;
    std::optional<std::string> file;
    bool simulate;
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
    EXPECT_EQ(options.file, c.file) << c.arguments.size();
    EXPECT_EQ(options.simulate, c.simulate) << c.arguments.size();
    EXPECT_EQ(options.help, c.help) << c.arguments.size();
    EXPECT_EQ(options.version, c.version) << c.arguments.size();
  }
}

TEST_F(MainFormTest, ProgressGroupsShowTheChannelsInSixteenBits) {
  Open();
  TSDLProgress_t channels[3];
  channels[0] = {100000, 70000, "Current Block"};  // low words 34464 and 4464
  channels[1] = {0, 5, "Current Module"};          // no end: an empty bar, not a busy one
  channels[2] = {20, 30, "Download progress"};     // beyond the end: a full bar
  form->ShowProgress(channels);
  struct {
    int group;
    const char* title;
    const char* cur;
    const char* max;
    int barMax;
    int barValue;
  } const expected[] = {
      {1, "Current Block", "70000", "100000", 34464, 4464},
      {2, "Current Module", "5", "0", 1, 0},
      {3, "Download progress", "30", "20", 20, 20},
  };
  for (const auto& e : expected) {
    const QByteArray n = QByteArray::number(e.group);
    EXPECT_EQ(Text("ProgTitle" + n), e.title) << e.group;
    EXPECT_EQ(Text("ProgCur" + n), e.cur) << e.group;
    EXPECT_EQ(Text("ProgMax" + n), e.max) << e.group;
    QProgressBar* bar = Find<QProgressBar>("ProgressBar" + n);
    EXPECT_EQ(bar->minimum(), 0) << e.group;
    EXPECT_EQ(bar->maximum(), e.barMax) << e.group;
    EXPECT_EQ(bar->value(), e.barValue) << e.group;
  }
}

TEST_F(MainFormTest, PortPageStoresTheChosenDevice) {
  Open();
  Find<QLineEdit>("FilenameEdit")->setText(MakeFile("image.dl"));
  Click("welcomeNext");
  QComboBox* second = Find<QComboBox>("PortDevice2");
  EXPECT_EQ(second->currentText().toStdString(), DefaultComPortDevice(2));
  second->setEditText("/dev/ttyUSB7");
  // Cleared text falls back to what is stored rather than storing nothing.
  QComboBox* third = Find<QComboBox>("PortDevice3");
  third->setEditText("  ");
  Click("PortConfigNextBn");
  EXPECT_EQ(Stored("PortDevice2").toString(), "/dev/ttyUSB7");
  EXPECT_EQ(ComPortDevice(2), "/dev/ttyUSB7");
  EXPECT_EQ(ResolvePortName("COM2:"), "/dev/ttyUSB7");
  EXPECT_FALSE(Stored("PortDevice3").isValid());
  EXPECT_EQ(third->currentText().toStdString(), DefaultComPortDevice(3));

  // The next start hands the stored device to the serial layer again.
  SetComPortDevice(2, DefaultComPortDevice(2));
  form.reset();
  Open();
  EXPECT_EQ(ComPortDevice(2), "/dev/ttyUSB7");
  SetComPortDevice(2, DefaultComPortDevice(2));
}

// A /dev of the test's own, so the port page lists the same devices on every machine.
class PortPageTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    devDir = dir.filePath("dev").toStdString();
    std::filesystem::create_directories(devDir + "/serial/by-id");
    for (const char* node : {"ttyS0", "ttyUSB0"}) std::ofstream(devDir + "/" + node).put('x');
  }
  void OpenOnThePortPage(bool simulate = true) {
    Open({}, simulate);
    form->SetDeviceRoots({devDir, dir.filePath("sys").toStdString()});
    Find<QLineEdit>("FilenameEdit")->setText(MakeFile("image.dl"));
    Click("welcomeNext");
    ASSERT_EQ(Page(), "pgPortConfig");
  }
  QStringList Items(const char* combo) {
    QStringList items;
    QComboBox* c = Find<QComboBox>(combo);
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items;
  }
  std::string devDir;
};

// The port name the window starts with, and the device it stands for at that moment.
struct TStarted {
  std::string portName;
  std::string device;
};

TEST_F(PortPageTest, ChoosingOrTypingADeviceSelectsItsRow) {
  OpenOnThePortPage();
  TStarted started;
  form->SetSessionStarter(
      [&](const std::string&, const std::string& portName, const TSessionContext&) {
        started = {portName, ResolvePortName(portName)};
        return TDownloadStart{nullptr, "stopped by the test", TFailureKind::Unknown, {}};
      });
  ASSERT_TRUE(Find<QRadioButton>("PortItem1")->isChecked());

  // Picked from the list of Com 2: while Com 1: is selected.
  QComboBox* second = Find<QComboBox>("PortDevice2");
  const int usb = second->findText(QString::fromStdString(devDir + "/ttyUSB0"));
  ASSERT_GE(usb, 0) << Items("PortDevice2").join(' ').toStdString();
  second->showPopup();
  second->view()->setCurrentIndex(second->model()->index(usb, 0));
  QTest::keyClick(second->view(), Qt::Key_Return);
  EXPECT_TRUE(Find<QRadioButton>("PortItem2")->isChecked());
  Click("PortConfigNextBn");
  Click("StartDownload");
  EXPECT_EQ(started.portName, "COM2:");
  EXPECT_EQ(started.device, devDir + "/ttyUSB0");

  // Typed into Com 3:'s box.
  Click("Restart");
  Click("welcomeNext");
  QLineEdit* third = Find<QComboBox>("PortDevice3")->lineEdit();
  third->clear();
  QTest::keyClicks(third, "/dev/ttyACM5");
  EXPECT_TRUE(Find<QRadioButton>("PortItem3")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("PortItem2")->isChecked());
  Click("PortConfigNextBn");
  Click("StartDownload");
  EXPECT_EQ(started.portName, "COM3:");
  EXPECT_EQ(started.device, "/dev/ttyACM5");
  SetComPortDevice(2, DefaultComPortDevice(2));
  SetComPortDevice(3, DefaultComPortDevice(3));
}

TEST_F(PortPageTest, AnAdapterPluggedInWhileThePageShowsIsListed) {
  const std::string sys = dir.filePath("sys").toStdString();
  std::filesystem::create_directories(sys + "/ttyS1");
  std::ofstream(sys + "/ttyS1/type") << "0\n";
  std::ofstream(devDir + "/ttyS1").put('x');
  OpenOnThePortPage();
  QComboBox* first = Find<QComboBox>("PortDevice1");
  QLineEdit* edit = first->lineEdit();
  edit->setText("/dev/ttyUS");  // half typed when the list changes
  edit->setCursorPosition(5);

  const std::string byId = devDir + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  std::ofstream(devDir + "/ttyUSB1").put('x');
  std::filesystem::create_symlink("../../ttyUSB1", byId);
  ASSERT_TRUE(WaitUntil([&] { return first->findText(QString::fromStdString(byId)) >= 0; }, 5000))
      << Items("PortDevice1").join(' ').toStdString();

  EXPECT_EQ(Items("PortDevice1"),
            QStringList({QString::fromStdString(byId), QString::fromStdString(devDir + "/ttyUSB0"),
                         QString::fromStdString(devDir + "/ttyUSB1"),
                         QString::fromStdString(devDir + "/ttyS0"),
                         QString::fromStdString(devDir + "/ttyS1")}));
  EXPECT_EQ(Items("PortDevice4"), Items("PortDevice1"));
  // Each entry says what it is; the full path can be read beside the mark.
  auto tip = [&](int i) { return first->itemData(i, Qt::ToolTipRole).toString(); };
  EXPECT_EQ(tip(0), QString::fromStdString(byId) +
                        "\nUSB-adapter: FTDI FT232R USB UART A50285BI (" +
                        QString::fromStdString(devDir) + "/ttyUSB1)");
  EXPECT_EQ(tip(2), QString::fromStdString(devDir) +
                        "/ttyUSB1\nUSB-adapter: FTDI FT232R USB UART A50285BI");
  EXPECT_EQ(tip(3), QString::fromStdString(devDir) + "/ttyS0\ningebouwde poort");
  EXPECT_EQ(tip(4), QString::fromStdString(devDir) +
                        "/ttyS1\ningebouwde poort - niet te openen: no serial port behind it");
  // What was being typed is still there.
  EXPECT_EQ(edit->text(), "/dev/ttyUS");
  EXPECT_EQ(edit->cursorPosition(), 5);

  // The box shows the whole name of what it holds on hovering.
  first->setEditText(QString::fromStdString(byId));
  EXPECT_TRUE(first->toolTip().contains(QString::fromStdString(byId)));
  EXPECT_TRUE(first->toolTip().contains("FTDI FT232R USB UART A50285BI"));

  // Pulled out again.
  std::filesystem::remove(byId);
  std::filesystem::remove(devDir + "/ttyUSB1");
  EXPECT_TRUE(WaitUntil([&] { return first->findText(QString::fromStdString(byId)) < 0; }, 5000));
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

TEST_F(MainFormTest, ErrorPageSaysWhyAndWhatToDo) {
  const QString device = MakeFile("ttyUSB0");
  ASSERT_TRUE(QFile::setPermissions(
      device, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup));
  TPtyPair pty;
  ASSERT_TRUE(pty.Create());
  const QString image = MakeFile("image.bin");
  TFakeBoxLink* box = nullptr;
  struct {
    const char* what;
    QString device;
    std::function<TDownloadStart(const std::string&, const std::string&, const TSessionContext&)>
        start;  // empty: the .dl method itself
    QString errorText;
    QString reason;
    QString adviceStart;
  } const cases[] = {
      {"no such device",
       "/nonexistent/brevant-tty",
       {},
       "Open COM1: failed!",
       "/nonexistent/brevant-tty: No such file or directory",
       "The device is not there: check that the adapter is plugged in"},
      {"no access", device,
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
      {"silent box", QString::fromStdString(pty.SlavePath()),
       [&box](const std::string& f, const std::string& p, const TSessionContext& c) {
         auto s = std::make_unique<TZModemSDl>(c, [&box](TBytePort&) {
           auto link = std::make_unique<TFakeBoxLink>();
           link->Box({PacketImageChoose, 0, 0, 0});
           link->BoxResult(0);
           box = link.get();
           return link;
         });
         SetCurrentSession(s.get());
         TDownloadStart start;
         if (s->Init(f, p) != 0) start.session = std::move(s);
         return start;
       },
       "z2 :Time out",
       "No answer from the box on " + QString::fromStdString(pty.SlavePath()) +
           ": nothing came from it at all",
       "Check the serial cable, then press Herstarten and plug the box in again when asked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearSettings();
    Store("PortDevice1", c.device);
    form.reset();
    Open({}, false);
    if (c.start) form->SetSessionStarter(c.start);
    StartDownloadOf(c.what == std::string("silent box") ? image : MakeFile("image.dl"));
    ASSERT_TRUE(WaitForSessionEnd());
    EXPECT_EQ(Page(), "pgError");
    EXPECT_EQ(Find<QLineEdit>("ErrorCodeEdit")->text(), c.errorText);
    EXPECT_EQ(Text("ErrorReason"), c.reason);
    EXPECT_TRUE(Text("ErrorAdvice").startsWith(c.adviceStart)) << Text("ErrorAdvice").toStdString();
  }
  // The log is one click away.
  EXPECT_FALSE(log->isVisible());
  Click("ErrorLog");
  EXPECT_TRUE(log->isVisible());
  SetComPortDevice(1, DefaultComPortDevice(1));
}

TEST_F(MainFormTest, ANewStartClearsTheStatusLineAndTheBars) {
  Open();
  boxes.onOkCancel = [&] {
    EXPECT_TRUE(WaitUntil([this] { return Page() == "pgWaitForResponse"; }, kWaitMs));
    return true;
  };
  StartDownloadOf(MakeFile("image.dl"));
  ASSERT_TRUE(WaitForSessionEnd());
  ASSERT_EQ(Status(), "Download OK");
  ASSERT_EQ(Text("ProgCur3"), "4");
  Click("OK");

  // The next one fails before it begins: nothing of the last one may stand beside it.
  form->SetSessionStarter([](const std::string&, const std::string&, const TSessionContext&) {
    return TDownloadStart{nullptr, "Open COM1: failed!", TFailureKind::PortOpen, {}};
  });
  StartDownloadOf(MakeFile("image.dl"));
  EXPECT_EQ(Page(), "pgError");
  EXPECT_EQ(Status(), "");
  for (const char* n : {"1", "2", "3"}) {
    const QByteArray group(n);
    EXPECT_EQ(Text("ProgTitle" + group), "") << n;
    EXPECT_EQ(Text("ProgCur" + group), "") << n;
    EXPECT_EQ(Text("ProgMax" + group), "") << n;
    EXPECT_EQ(Find<QProgressBar>("ProgressBar" + group)->value(), 0) << n;
  }
}

// The .dl method waiting on a pseudo-terminal that nobody speaks on; the window's clock is the
// test's, so thirty seconds pass at once.
TEST_F(MainFormTest, ASilentBoxGetsAHintAfterThirtySecondsAndTheSessionWaitsOn) {
  TPtyPair line;
  ASSERT_TRUE(line.Create());
  Store("PortDevice1", QString::fromStdString(line.SlavePath()));
  const std::vector<uint8_t> bytes = BuildDlImage(DlImageWithModules({300, 40}));
  const QString image = dir.filePath("box.dl");
  ASSERT_TRUE(WriteFileBytes(image.toStdString(), bytes));
  Open({}, false);
  auto now = TMainForm::TClock::time_point{};
  form->SetClock([&] { return now; });
  StartDownloadOf(image);
  ASSERT_NE(form->Session(), nullptr) << Find<QLineEdit>("ErrorCodeEdit")->text().toStdString();
  ASSERT_TRUE(WaitUntil([this] { return Page() == "pgWaitForResponse"; }, kWaitMs));
  const QString device = QString::fromStdString(line.SlavePath());
  EXPECT_EQ(Find<QLabel>("WaitLine")->toolTip(), "Poort: COM1: = " + device);
  EXPECT_EQ(Text("WaitLine"), "Poort: COM1: = " + device);  // short enough to show whole

  QLabel* hint = Find<QLabel>("WaitHint");
  auto tick = [&](std::chrono::seconds at) {
    now = TMainForm::TClock::time_point{} + at;
    form->OnTimer();
  };
  tick(std::chrono::seconds(29));
  EXPECT_FALSE(hint->isVisible());
  tick(std::chrono::seconds(30));
  EXPECT_TRUE(hint->isVisible());
  EXPECT_TRUE(hint->text().startsWith("Nog geen antwoord op deze poort."))
      << hint->text().toStdString();
  EXPECT_EQ(Page(), "pgWaitForResponse");
  EXPECT_EQ(form->Session()->GetState(), StateWaiting);

  // A byte on the line: something answers after all.
  ASSERT_EQ(write(line.MasterFd(), "\x55", 1), 1);
  ASSERT_TRUE(WaitUntil(
      [&] {
        tick(std::chrono::seconds(31));
        return !hint->isVisible();
      },
      kWaitMs));
  Click("downlAbort2");
  ASSERT_TRUE(WaitForSessionEnd());
}

TEST_F(MainFormTest, RecentFilesAreKeptByteForByteAndTellCaseApart) {
  // A name from another system's encoding: Latin-1 e-acute, not UTF-8.
  const std::string latin1 = dir.filePath("caf").toStdString() + "\xE9.dl";
  std::ofstream(latin1) << "image";
  const std::string lower = dir.filePath("a.dl").toStdString();
  const std::string upper = dir.filePath("A.DL").toStdString();
  {
    TSettings settings;
    std::vector<std::string> recent = settings.RecentFiles();
    for (const std::string& name : {lower, upper, latin1}) AddRecentFile(recent, name);
    settings.StoreRecentFiles(recent);
    settings.SetFilename(latin1);
  }
  Open();
  EXPECT_EQ(form->FileName(), latin1);
  EXPECT_EQ(form->RecentFiles(), (std::vector<std::string>{latin1, upper, lower, "", ""}));

  // Chosen from the menu, the file is the one on disk: the welcome page finds it.
  form->SetFileName("");
  form->File1Click();
  Find<QAction>("Recent3")->trigger();
  EXPECT_EQ(form->FileName(), lower);
  Find<QAction>("Recent1")->trigger();
  EXPECT_EQ(form->FileName(), latin1);
  Click("welcomeNext");
  EXPECT_EQ(Page(), "pgPortConfig");
  EXPECT_TRUE(boxes.calls.empty());
  form->close();
  EXPECT_EQ(TSettings().Filename(), latin1);
}

TEST_F(MainFormTest, HelpMenuOpensTheProgramsOwnHelp) {
  Open();
  QAction* contents = Find<QAction>("HelpContentsItem");
  contents->showStatusText(form.get());
  EXPECT_EQ(Status(), "Toon het Help scherm.");
  contents->trigger();
  auto* help = form->findChild<THelpWindow*>("HelpWindow");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());

  // Every link of the contents leads to a topic.
  auto* text = help->findChild<QTextBrowser*>("HelpText");
  const QString html = text->toHtml();
  int links = 0;
  for (qsizetype at = html.indexOf("href=\"#"); at >= 0; at = html.indexOf("href=\"#", at + 1)) {
    const qsizetype start = at + 7;
    const QString anchor = html.mid(start, html.indexOf('"', start) - start);
    EXPECT_TRUE(help->ShowTopic(anchor)) << anchor.toStdString();
    ++links;
  }
  EXPECT_GT(links, 0);

  // The search keeps only the topics that mention the key.
  Find<QAction>("HelpSearchItem")->trigger();
  help->FilterTopics("DIALOUT");
  auto* topics = help->findChild<QListWidget*>("HelpTopics");
  QStringList shown;
  for (int i = 0; i < topics->count(); ++i) {
    if (!topics->item(i)->isHidden()) shown << topics->item(i)->text();
  }
  EXPECT_EQ(shown, QStringList{"Problemen oplossen"});
  // The one topic left is opened.
  const QString opened = help->findChild<QTextBrowser*>("HelpText")->toPlainText();
  EXPECT_TRUE(opened.startsWith("Problemen oplossen")) << opened.toStdString();

  // Every text the error page, a message box or the port page can show is found in a topic
  // that says what to do, searched for as it stands.
  std::vector<std::string> texts = {
      "Open COM1: failed!",
      "Open COM3: failed!",
      "Unable to open",
      "Can't open selected device.",
      "Can't open COM1: device.",
      "Can't open com4: device.",
      "Could not open the input file",
      kImageTooLargeText,
      "Could not create partition data file.",
      "Could not create partition header file.",
      "Could not create image header file.",
      kAbortedText,
      "Time out...",
      kUnsupportedSuffixText,
      "Unsupported file type",
      "Internal error",
      "You have to choose a file to download first!",
      "Error on open file",
      "Permission denied",
      "No such file or directory",
      "in use by another program",
      "Input/output error",
      "not a serial device",
      "no serial device stands for this port name",
      "line settings refused",
      "the device has gone",
      "No answer from the box on",
      "no serial port behind it",
      "Nog geen antwoord op",
      "ttyUSB",
  };
  for (int32_t code : {80, 81, 82, 83, 88, 89, 272, 273, 274, 275}) {
    texts.push_back(DsmccFailure(code).text);
  }
  for (int32_t code : {0, 2, 3, 4, 5, 6}) {
    texts.push_back(ZdlFailure(code).text);
  }
  for (const std::string& text : texts) {
    help->FilterTopics(QString::fromStdString(text));
    int found = 0;
    for (int i = 0; i < topics->count(); ++i) found += topics->item(i)->isHidden() ? 0 : 1;
    EXPECT_GT(found, 0) << text;
    EXPECT_LT(found, topics->count()) << text;
  }
}

}  // namespace

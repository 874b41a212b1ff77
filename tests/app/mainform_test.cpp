// The Qt face of the main window: that it draws the description and forwards what the user
// does. What the window decides is the controller's, tested in tests/wizard without a toolkit.
#include "app/mainform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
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
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/helpwindow.h"
#include "app/logform.h"
#include "dsmcc/dsmcc_failures.h"
#include "dsmcc/dsmcc_sdl.h"
#include "platform/serial_port.h"
#include "tests/app/app_test_support.h"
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
    for (int n = 1; n <= 4; ++n) SetComPortDevice(n, DefaultComPortDevice(n));
  }

  // The window as the program builds it: shown, with a log window beside it, running the
  // simulated download.
  void Open(std::optional<std::string> commandLineFile = {}) {
    form = std::make_unique<TMainForm>(boxes, TStartOptions{commandLineFile, true});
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
  bool WaitForSessionEnd() {
    return WaitUntil([this] { return form->Session() == nullptr; }, kWaitMs);
  }

  QTemporaryDir dir;
  TScriptedBoxes boxes;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<TLog> log;
};

// Every control of the description is there, by its name, where the description puts it,
// with its caption, font and manners; so is the menu with its hints, and the timers.
TEST_F(MainFormTest, TheWindowIsTheDescriptionDrawn) {
  Open();
  const TFormDesc& desc = MainFormDesc();
  EXPECT_EQ(form->windowTitle(), "Brevant Server");
  EXPECT_EQ(form->centralWidget()->size(), QSize(desc.clientWidth, desc.clientHeight - 23));
  EXPECT_EQ(form->statusBar()->height(), desc.statusBar.height);
  EXPECT_FALSE(form->statusBar()->isSizeGripEnabled());
  // Not resizable: the window is as large as it must be and no larger.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());

  for (const TControlDesc& c : desc.controls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = form->findChild<QWidget*>(QString::fromUtf8(c.name));
    if (c.id == TControl::StatusLine) widget = form->statusBar();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget, form->Control(c.id));
    const QString text = QString::fromUtf8(c.text);
    if (c.parent != TControl::None && c.kind != TControlKind::Page) {
      EXPECT_EQ(widget->parentWidget(), form->Control(c.parent));
      EXPECT_EQ(widget->geometry(), QRect(c.rect.x, c.rect.y, c.rect.width, c.rect.height));
    }
    // Only the page shown is visible in the page control.
    if (c.kind != TControlKind::Page) {
      EXPECT_EQ(widget->isVisibleTo(widget->parentWidget()), (c.flags & kHidden) == 0);
    }
    // A device box's tip goes on to name the device it holds.
    if (*c.toolTip == '\0') {
      EXPECT_TRUE(widget->toolTip().isEmpty());
    } else {
      EXPECT_TRUE(widget->toolTip().startsWith(QString::fromUtf8(c.toolTip)));
    }
    switch (c.kind) {
      case TControlKind::Label: {
        auto* label = static_cast<QLabel*>(widget);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->wordWrap(), (c.flags & kWrap) != 0);
        EXPECT_EQ(label->font().bold(), c.font == TFontRole::Title);
        if (c.font == TFontRole::Title) {
          EXPECT_EQ(label->font().pixelSize(), c.fontPixels);
        }
        break;
      }
      case TControlKind::Button: {
        auto* button = static_cast<QPushButton*>(widget);
        EXPECT_EQ(button->text(), text);
        EXPECT_EQ(button->isDefault(), (c.flags & kDefault) != 0);
        break;
      }
      case TControlKind::Memo:
        EXPECT_EQ(static_cast<QPlainTextEdit*>(widget)->toPlainText(), text);
        EXPECT_EQ(static_cast<QPlainTextEdit*>(widget)->isReadOnly(), (c.flags & kReadOnly) != 0);
        break;
      case TControlKind::GroupBox:
        EXPECT_EQ(static_cast<QGroupBox*>(widget)->title(), text);
        break;
      case TControlKind::RadioButton:
        EXPECT_EQ(static_cast<QRadioButton*>(widget)->text(), text);
        EXPECT_EQ(static_cast<QRadioButton*>(widget)->isChecked(), (c.flags & kChecked) != 0);
        break;
      case TControlKind::ProgressBar:
        EXPECT_EQ(static_cast<QProgressBar*>(widget)->maximum(), kBarDesignMax);
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->document()->blockCount(), 27);
  EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->focusPolicy(), Qt::ClickFocus);

  for (const TMenuItemDesc& item : desc.menu) {
    SCOPED_TRACE(item.name);
    QAction* action = form->MenuItem(item.id);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->isSeparator(), item.kind == TMenuKind::Separator);
    EXPECT_EQ(action->text(), QString::fromUtf8(item.caption));
    EXPECT_EQ(action->statusTip(), QString::fromUtf8(item.hint));
    EXPECT_EQ(action->isVisible(), !item.hidden);
  }
  for (const TTimerDesc& timer : desc.timers) {
    EXPECT_EQ(Find<QTimer>(timer.name)->interval(), timer.intervalMs) << timer.name;
  }
}

// Enter alone walks the wizard: each page's default button takes it, even after the button
// that had the focus went away with its page; the message boxes and the timers reach the
// controller.
TEST_F(MainFormTest, EnterWalksTheWizardToTheOkPage) {
  Open();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QLineEdit* edit = Find<QLineEdit>("FilenameEdit");
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].kind, "Information");
  EXPECT_EQ(boxes.calls[0].caption, "File");
  EXPECT_EQ(Page(), "pgWelcome");

  boxes.calls.clear();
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
  EXPECT_EQ(Status(), "Download OK");
  EXPECT_EQ(Text("ProgCur1"), "9");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(Page(), "pgWelcome");
  ASSERT_EQ(boxes.calls.size(), 1u);  // only the simulation's question
  EXPECT_EQ(boxes.calls[0].kind, "OkCancel");
  EXPECT_EQ(boxes.calls[0].text, "Click OK to simulate connecting mains connector");
}

TEST_F(MainFormTest, ClosingTheWindowAsksWhileADownloadRuns) {
  Open();
  boxes.onOkCancel = [&] {
    EXPECT_TRUE(WaitUntil([this] { return Page() == "pgWaitForResponse"; }, kWaitMs));
    boxes.questionAnswer = false;
    form->close();
    EXPECT_TRUE(form->isVisible());
    boxes.questionAnswer = true;
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Session()->GetState(), StateAborted);
    return true;
  };
  Find<QLineEdit>("FilenameEdit")->setText(MakeFile("image.dl"));
  Click("welcomeNext");
  Click("PortConfigNextBn");
  Click("StartDownload");
  ASSERT_TRUE(WaitForSessionEnd());
  int questions = 0;
  for (const auto& call : boxes.calls) {
    if (call.kind != "Question") continue;
    ++questions;
    EXPECT_EQ(call.text, "Brevant in progress!\nDo you really want to exit?");
    EXPECT_EQ(call.caption, "Exit");
  }
  EXPECT_EQ(questions, 2);

  // Without a session the window closes without a question; "Verlaten" closes it too.
  boxes.calls.clear();
  form->show();
  Click("welcomeExit");
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_FALSE(form->isVisible());
}

// The error page's reason takes the lines it needs, up to two, and the advice follows it.
TEST_F(MainFormTest, TheAdviceFollowsTheReason) {
  Open();
  QLabel* reason = Find<QLabel>("ErrorReason");
  QLabel* advice = Find<QLabel>("ErrorAdvice");
  const int top = reason->y();
  const int bottom = ControlDesc(TControl::ErrorAdvice).followBottom;
  form->SetText(TControl::ErrorReason, "The port could not be opened.");
  EXPECT_EQ(reason->height(), QFontMetrics(reason->font()).lineSpacing());
  EXPECT_EQ(advice->y(), top + reason->height() + 4);
  EXPECT_EQ(advice->geometry().bottom() + 1, bottom);

  std::string longReason;
  for (int i = 0; i < 60; ++i) longReason += "word ";
  form->SetText(TControl::ErrorReason, longReason);
  EXPECT_EQ(reason->height(), ControlDesc(TControl::ErrorReason).fitHeightMax);
  EXPECT_EQ(advice->y(), top + reason->height() + 4);

  form->SetText(TControl::ErrorReason, "");
  EXPECT_EQ(advice->y(), top);
  EXPECT_EQ(advice->geometry().bottom() + 1, bottom);
}

// A device name too long for the line keeps its end, which tells adapters apart.
TEST_F(MainFormTest, ALongDeviceKeepsItsEndOnTheLine) {
  Open();
  QLabel* line = Find<QLabel>("WaitLine");
  const std::string head = "Poort: COM1: = ";
  const std::string device =
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-and-some-more-words";
  form->SetTextKeepingEnd(TControl::WaitLine, head, device);
  const QString shown = line->text();
  EXPECT_TRUE(shown.startsWith(QString::fromStdString(head))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("more-words")) << shown.toStdString();
  EXPECT_LT(shown.size(), static_cast<qsizetype>(head.size() + device.size()));
  EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
  EXPECT_EQ(line->toolTip(), QString::fromStdString(head + device));

  form->SetTextKeepingEnd(TControl::WaitLine, head, "/dev/ttyUSB0");
  EXPECT_EQ(line->text(), "Poort: COM1: = /dev/ttyUSB0");
}

// The edit box shows a name from another system's encoding as best it can, yet the window
// goes on with the bytes of the file; a recent file's '&' shows as it is.
TEST_F(MainFormTest, FileNamesAreShownAsThePlatformDecodesThem) {
  const std::string latin1 = dir.filePath("caf").toStdString() + "\xE9.dl";
  std::ofstream(latin1) << "image";
  Open();
  form->SetFileName(latin1);
  EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), QFile::decodeName(latin1.c_str()));
  EXPECT_EQ(form->FileName(), latin1);
  Click("welcomeNext");
  EXPECT_EQ(Page(), "pgPortConfig");
  EXPECT_TRUE(boxes.calls.empty());

  Find<QLineEdit>("FilenameEdit")->setText(QString::fromUtf8("/images/caf\u00e9.dl"));
  EXPECT_EQ(form->FileName(), "/images/caf\xC3\xA9.dl");

  form->SetMenuCaption(TMenuItem::Recent1, "/images/f&g.dl");
  EXPECT_EQ(form->MenuItem(TMenuItem::Recent1)->text(), "/images/f&&g.dl");
}

TEST_F(MainFormTest, BrowseRunsTheFileDialogWhereTheSettingsSay) {
  const QString first = dir.filePath("first");
  const QString second = dir.filePath("second");
  ASSERT_TRUE(QDir().mkdir(first));
  ASSERT_TRUE(QDir().mkdir(second));
  {
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrune"),
                    QStringLiteral("Brevant Server"));
    store.setValue(QStringLiteral("dir"), first);
  }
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

  // A name typed without a suffix gets the dialog's default one.
  browse(second, "typed");
  EXPECT_EQ(openedIn, second);
  EXPECT_EQ(Find<QLineEdit>("FilenameEdit")->text(), second + "/typed.dl");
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
  void OpenOnThePortPage() {
    Open();
    form->Controller().SetDeviceRoots({devDir, dir.filePath("sys").toStdString()});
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

TEST_F(PortPageTest, ChoosingOrTypingADeviceSelectsItsRow) {
  OpenOnThePortPage();
  std::string portName;
  std::string device;
  form->Controller().SetSessionStarter(
      [&](const std::string&, const std::string& port, const TSessionContext&) {
        portName = port;
        device = ResolvePortName(port);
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
  EXPECT_EQ(portName, "COM2:");
  EXPECT_EQ(device, devDir + "/ttyUSB0");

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
  EXPECT_EQ(portName, "COM3:");
  EXPECT_EQ(device, "/dev/ttyACM5");
}

TEST_F(PortPageTest, ANewListKeepsWhatIsBeingTyped) {
  OpenOnThePortPage();
  QComboBox* first = Find<QComboBox>("PortDevice1");
  QLineEdit* edit = first->lineEdit();
  edit->setText("/dev/ttyUS");  // half typed when the list changes
  edit->setCursorPosition(5);

  const std::string byId = devDir + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  std::ofstream(devDir + "/ttyUSB1").put('x');
  std::filesystem::create_symlink("../../ttyUSB1", byId);
  // The port page's own timer looks again.
  ASSERT_TRUE(WaitUntil([&] { return first->findText(QString::fromStdString(byId)) >= 0; }, 5000))
      << Items("PortDevice1").join(' ').toStdString();
  EXPECT_EQ(Items("PortDevice4"), Items("PortDevice1"));
  EXPECT_EQ(edit->text(), "/dev/ttyUS");
  EXPECT_EQ(edit->cursorPosition(), 5);
  // Each entry says what it is; the full path can be read beside the mark.
  const int entry = first->findText(QString::fromStdString(byId));
  EXPECT_EQ(first->itemData(entry, Qt::ToolTipRole).toString(),
            QString::fromStdString(byId) + "\nUSB-adapter: FTDI FT232R USB UART A50285BI (" +
                QString::fromStdString(devDir) + "/ttyUSB1)");
  // The box shows the whole name of what it holds on hovering.
  first->setEditText(QString::fromStdString(byId));
  EXPECT_TRUE(first->toolTip().contains("FTDI FT232R USB UART A50285BI"));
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

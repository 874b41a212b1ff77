/*
 * Tests the log window TLog against real files. The tests cover the saved format with CRLF line
 * ends, error boxes on failed writes, wrapping of long lines, and the save button's dialog. Each
 * test gets a fresh temporary directory and scripted boxes that record every call.
 */
#include "app/logform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include "tests/app/app_test_support.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  // A file that can't be read gives "<missing>", so the comparison fails instead of passing as
  // empty.
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

class LogFormTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // This member comes first so that the QApplication exists before the log widget is built.
  QApplication& app = TestApp();  // before any widget
  QTemporaryDir dir;
  TScriptedBoxes boxes;
  TLog log{boxes};
};

TEST_F(LogFormTest, LinesAreWrittenWithCarriageReturnAndLineFeed) {
  const QString path = dir.filePath("out.log");
  // The memo starts with one empty line.
  ASSERT_TRUE(log.SaveTo(path));
  // The memo's one empty line saves as a single CRLF, so every line ends in "\r\n".
  EXPECT_EQ(ReadAll(path), QByteArray("\r\n"));

  log.AppendLine("Download of image.dl on COM1:");
  log.AppendLine("Download OK");
  // The expected text starts with only one "\r\n", which shows the file was overwritten, not
  // appended to.
  ASSERT_TRUE(log.SaveTo(path));  // replaces the file
  EXPECT_EQ(ReadAll(path), QByteArray("\r\nDownload of image.dl on COM1:\r\nDownload OK\r\n"));
  EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(LogFormTest, WriteErrorsAreShownWithTheirReason) {
  struct {
    const char* what;
    QString path;
    const char* reason;
  } const cases[] = {
      {"no such directory", dir.filePath("gone/out.log"), "No such file or directory"},
      {"disk full", "/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    // This case is skipped where the system has no /dev/full, the device on which every write
    // fails for lack of space.
    if (c.path == "/dev/full" && !QFile::exists(c.path)) continue;
    boxes.calls.clear();
    EXPECT_FALSE(log.SaveTo(c.path)) << c.what;
    ASSERT_EQ(boxes.calls.size(), 1u) << c.what;
    EXPECT_EQ(boxes.calls[0].kind, "Error") << c.what;
    EXPECT_TRUE(boxes.calls[0].text.contains(c.path)) << c.what;
    // The box must carry both the path and the system's reason text.
    EXPECT_TRUE(boxes.calls[0].text.contains(c.reason)) << boxes.calls[0].text.toStdString();
  }
}

TEST_F(LogFormTest, LongLinesWrapInsteadOfRunningOffTheEdge) {
  log.show();
  const QString reason =
      "Can't open selected device: /dev/serial/by-id/"
      "usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0: Permission denied (only "
      "its owner 'root' may open the device (crw-------): ask the administrator to give a "
      "group of yours read and write access to it (MODE=\"0660\" in a udev rule))";
  log.AppendLine(reason);
  auto* memo = log.findChild<QPlainTextEdit*>("Memo1");
  ASSERT_NE(memo, nullptr);
  // Lets the memo lay out the text before the block's line count is read.
  QApplication::processEvents();
  const QTextBlock block = memo->document()->lastBlock();
  ASSERT_EQ(block.text(), reason);
  EXPECT_GT(block.layout()->lineCount(), 1);
  // A horizontal scroll range of 0 means that nothing runs past the visible width.
  EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
  // Wrapping is only how it shows: the saved line is whole.
  const QString path = dir.filePath("wrapped.log");
  ASSERT_TRUE(log.SaveTo(path));
  EXPECT_EQ(ReadAll(path), "\r\n" + reason.toLocal8Bit() + "\r\n");
}

TEST_F(LogFormTest, SaveButtonProposesBrevantLogAndAddsTheSuffix) {
  // Answers the save dialog of `form` once it is up: in `where`, with `typed` as the name
  // (nothing typed keeps the proposed name), OK or Cancel.
  auto save = [](TLog& form, const QString& where, const QString& typed, bool ok) {
    auto* dialog = form.findChild<QFileDialog*>("SaveDialog1");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save Log");
    // The answer is queued so that it runs from the event loop in which the button's click shows
    // the dialog.
    QTimer::singleShot(0, dialog, [dialog, where, typed, ok] {
      dialog->setDirectory(where);
      // Typed into the dialog's name field, as a user does.
      if (!typed.isEmpty()) dialog->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
      QDialog* asDialog = dialog;  // the dialog's own accept and reject, as its buttons do
      ok ? asDialog->accept() : asDialog->reject();
    });
    form.findChild<QToolButton*>("SpeedButton1")->click();
  };
  const QString proposed = dir.filePath("proposed");
  const QString typed = dir.filePath("typed");
  const QString cancelled = dir.filePath("cancelled");
  for (const QString& d : {proposed, typed, cancelled}) ASSERT_TRUE(QDir().mkdir(d));

  save(log, proposed, QString(), true);
  // With nothing typed, the proposed name brevant.log is kept, holding only the initial CRLF.
  EXPECT_EQ(ReadAll(proposed + "/brevant.log"), QByteArray("\r\n"));

  TLog second(boxes);
  save(second, typed, "session", true);
  // The typed "session" has no suffix, so the single file being session.log shows that ".log" was
  // added.
  EXPECT_EQ(QDir(typed).entryList(QDir::Files), QStringList{"session.log"});

  TLog third(boxes);
  save(third, cancelled, QString(), false);
  // Cancelling writes no file and shows no box.
  EXPECT_TRUE(QDir(cancelled).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(boxes.calls.empty());
}

}  // namespace

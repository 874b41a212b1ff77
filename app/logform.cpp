#include "app/logform.h"

#include <QFile>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

#include "app/appearance.h"
#include "app/file_dialogs.h"
#include "app/message_boxes.h"

namespace {

// The memo keeps this many lines; older ones give way so a long session cannot eat memory.
constexpr int kMemoLines = 200000;

}  // namespace

TLog::TLog(TMessageBoxes& boxes, QWidget* parent) : QWidget(parent, Qt::Window), m_Boxes(boxes) {
  setObjectName(QStringLiteral("Log"));
  setWindowTitle(QStringLiteral("Log"));
  setFont(FormFont());
  // Closing the log must not end the program; only the main window does.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(622, 289);
  move(222, 276);

  m_SpeedButton1 = new QToolButton(this);
  m_SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  m_SpeedButton1->setGeometry(8, 8, 25, 25);
  m_SpeedButton1->setIcon(SaveGlyph());
  m_SpeedButton1->setAutoRaise(true);
  m_SpeedButton1->setToolTip(QStringLiteral("Save Log"));
  connect(m_SpeedButton1, &QToolButton::clicked, this, &TLog::SpeedButton1Click);

  m_Memo1 = new QPlainTextEdit(this);
  m_Memo1->setObjectName(QStringLiteral("Memo1"));
  m_Memo1->setGeometry(0, 37, 622, 252);
  m_Memo1->setReadOnly(true);
  m_Memo1->setFont(LogFont());
  m_Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A reason with a long device name must be readable without scrolling sideways.
  m_Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  m_Memo1->setMaximumBlockCount(kMemoLines);
  // An empty document is one empty line, which is how the memo starts.

  m_SaveDialog1 = new QFileDialog(this, QStringLiteral("Save Log"));
  m_SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
  m_SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  m_SaveDialog1->setFileMode(QFileDialog::AnyFile);
  m_SaveDialog1->setNameFilter(QStringLiteral("logfiles (*.log)"));
  m_SaveDialog1->setDefaultSuffix(QStringLiteral("log"));
  m_SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);
  m_SaveDialog1->selectFile(QStringLiteral("brevant.log"));
}

void TLog::AppendLine(const QString& line) {
  // Each line becomes a new block after the last, so the memo's first, empty line stays.
  QScrollBar* scroll = m_Memo1->verticalScrollBar();
  const bool atEnd = scroll->value() == scroll->maximum();
  QTextCursor cursor(m_Memo1->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertBlock();
  cursor.insertText(line);
  if (atEnd) scroll->setValue(scroll->maximum());
}

void TLog::SpeedButton1Click() {
  if (m_SaveDialog1->exec() != QDialog::Accepted) return;
  const QString file = ChosenFile(*m_SaveDialog1);
  if (!file.isEmpty()) SaveTo(file);
}

bool TLog::SaveTo(const QString& fileName) {
  QByteArray text;
  for (QTextBlock block = m_Memo1->document()->begin(); block.isValid(); block = block.next()) {
    text += block.text().toLocal8Bit();
    text += "\r\n";
  }
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    m_Boxes.Error(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()),
                  QStringLiteral("Brevant Server"));
    return false;
  }
  // Buffered writes fail late (a full disk shows at flush), so each step is checked.
  if (file.write(text) != text.size() || !file.flush()) {
    const QString reason = file.errorString();
    file.close();
    m_Boxes.Error(QStringLiteral("Error writing file \"%1\". %2").arg(fileName, reason),
                  QStringLiteral("Brevant Server"));
    return false;
  }
  file.close();
  return true;
}

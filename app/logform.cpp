/*
 * Shows the log lines the main form appends in a read-only, wrapping memo capped at a fixed number
 * of lines, and saves them on request. The save button runs the save dialog, and ChosenFile
 * completes the chosen name. SaveTo then collects every block as local-code-page bytes for
 * SaveLogLines and shows any returned error text in a message box.
 */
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
#include "wizard/forms.h"

// Qt::Window makes this a top-level window even when it is given a parent.
TLog::TLog(TMessageBoxes& boxes, QWidget* parent) : QWidget(parent, Qt::Window), m_Boxes(boxes) {
  const TLogFormDesc& desc = LogFormDesc();
  setObjectName(QString::fromUtf8(desc.name));
  setWindowTitle(QString::fromUtf8(desc.caption));
  setFont(FormFont());
  // Closing the log must not end the program; only the main window does.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(desc.clientWidth, desc.clientHeight);
  move(desc.left, desc.top);

  m_SpeedButton1 = new QToolButton(this);
  m_SpeedButton1->setObjectName(QString::fromUtf8(desc.saveButtonName));
  m_SpeedButton1->setGeometry(desc.saveButton.x, desc.saveButton.y, desc.saveButton.width,
                              desc.saveButton.height);
  m_SpeedButton1->setIcon(SaveGlyph());
  m_SpeedButton1->setAutoRaise(true);
  m_SpeedButton1->setToolTip(QString::fromUtf8(desc.saveButtonTip));
  connect(m_SpeedButton1, &QToolButton::clicked, this, &TLog::SpeedButton1Click);

  m_Memo1 = new QPlainTextEdit(this);
  m_Memo1->setObjectName(QString::fromUtf8(desc.memoName));
  m_Memo1->setGeometry(desc.memo.x, desc.memo.y, desc.memo.width, desc.memo.height);
  m_Memo1->setReadOnly(true);
  m_Memo1->setFont(LogFont());
  m_Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A reason with a long device name must be readable without scrolling sideways.
  m_Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Once the memo holds this many blocks, the oldest are dropped from the top as new ones are
  // added.
  m_Memo1->setMaximumBlockCount(desc.memoLines);
  // An empty document is one empty line, which is how the memo starts.

  m_SaveDialog1 = new QFileDialog(this, QString::fromUtf8(desc.saveTitle));
  m_SaveDialog1->setObjectName(QString::fromUtf8(desc.saveDialogName));
  m_SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  m_SaveDialog1->setFileMode(QFileDialog::AnyFile);
  m_SaveDialog1->setNameFilter(QString::fromUtf8(desc.saveFilterName));
  m_SaveDialog1->setDefaultSuffix(QString::fromUtf8(desc.saveSuffix));
  // No overwrite question is asked; choosing an existing file replaces it.
  m_SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);
  m_SaveDialog1->selectFile(QString::fromUtf8(desc.saveFileName));
}

void TLog::AppendLine(const QString& line) {
  // Each line becomes a new block after the last, so the memo's first, empty line stays.
  QScrollBar* scroll = m_Memo1->verticalScrollBar();
  // Only a view already scrolled to the bottom follows new lines; a user reading further up keeps
  // their place.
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
  std::vector<std::string> lines;
  for (QTextBlock block = m_Memo1->document()->begin(); block.isValid(); block = block.next()) {
    // Every block is converted to local 8-bit bytes, including the memo's first, empty line.
    lines.push_back(block.text().toLocal8Bit().toStdString());
  }
  // The file name uses the platform's file-name encoding. An empty returned string means success;
  // anything else is the error text to show.
  const std::string error = SaveLogLines(QFile::encodeName(fileName).toStdString(), lines);
  if (error.empty()) return true;
  m_Boxes.Error(QString::fromLocal8Bit(error.data(), static_cast<qsizetype>(error.size())),
                QString::fromUtf8(LogFormDesc().saveErrorCaption));
  return false;
}

#pragma once

#include <QString>
#include <QWidget>

class QFileDialog;
class QPlainTextEdit;
class QToolButton;
class TMessageBoxes;

// The log window: the sessions' log lines, and a button that saves them to a file.
class TLog final : public QWidget {
  Q_OBJECT

 public:
  explicit TLog(TMessageBoxes& boxes, QWidget* parent = nullptr);

  void AppendLine(const QString& line);
  // Writes every line of the memo followed by CR LF; the file is replaced. On failure the
  // message box shows why and false is returned.
  bool SaveTo(const QString& fileName);

 public slots:
  void SpeedButton1Click();

 private:
  TMessageBoxes& m_Boxes;
  QToolButton* m_SpeedButton1;
  QPlainTextEdit* m_Memo1;
  QFileDialog* m_SaveDialog1;
};

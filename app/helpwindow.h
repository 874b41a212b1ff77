#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;
class QTextBrowser;

// The program's own help: a list of topics with a search field, and the topic's text.
class THelpWindow final : public QDialog {
  Q_OBJECT

 public:
  explicit THelpWindow(QWidget* parent = nullptr);

  // The three ways in from the Help menu.
  void ShowContents();
  void ShowSearch();
  void ShowHowToUse();

  // Shows the topic with this anchor name; false when there is none.
  bool ShowTopic(const QString& anchor);
  // Topics whose title, key words or text contain `key` (case-insensitive) stay in the list.
  void FilterTopics(const QString& key);

 private:
  void Present();

  QLineEdit* m_Search;
  QListWidget* m_Topics;
  QTextBrowser* m_Text;
};

/*
 * Builds the help dialog: a search field and a topic list filled from HelpTopics, beside a text
 * browser. Clicking or activating a topic, and following a link in the text, all end in ShowTopic,
 * which looks the anchor up with FindHelpTopic. Typing in the search field hides every topic that
 * HelpTopicsFound did not return. The three menu entry points clear the search, show a start topic
 * and bring the window forward.
 */
#include "app/helpwindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/appearance.h"
#include "wizard/help.h"

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent) {
  const THelpWindowDesc& desc = HelpWindowDesc();
  setObjectName(QString::fromUtf8(desc.name));
  setWindowTitle(QString::fromUtf8(desc.caption));
  setFont(FormFont());
  // An open help window must not keep the program running once the main window closes.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(desc.clientWidth, desc.clientHeight);

  m_Search = new QLineEdit(this);
  m_Search->setObjectName(QStringLiteral("HelpSearch"));
  m_Search->setPlaceholderText(QString::fromUtf8(desc.searchCue));
  m_Topics = new QListWidget(this);
  m_Topics->setObjectName(QStringLiteral("HelpTopics"));
  for (const THelpTopic& topic : HelpTopics()) {
    auto* item = new QListWidgetItem(QString::fromStdString(topic.title), m_Topics);
    // The anchor is kept in UserRole so that a list item leads back to its topic without matching
    // titles.
    item->setData(Qt::UserRole, QString::fromStdString(topic.anchor));
  }
  m_Text = new QTextBrowser(this);
  m_Text->setObjectName(QStringLiteral("HelpText"));
  // The browser does not follow links itself; anchorClicked passes only the URL fragment to
  // ShowTopic, so a link names a topic by its anchor.
  m_Text->setOpenLinks(false);

  auto* left = new QVBoxLayout;
  left->addWidget(m_Search);
  left->addWidget(m_Topics);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 2);
  layout->addWidget(m_Text, 5);

  connect(m_Search, &QLineEdit::textChanged, this, &THelpWindow::FilterTopics);
  connect(m_Topics, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { ShowTopic(item->data(Qt::UserRole).toString()); });
  connect(m_Topics, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ShowTopic(item->data(Qt::UserRole).toString()); });
  connect(m_Text, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { ShowTopic(url.fragment()); });
}

bool THelpWindow::ShowTopic(const QString& anchor) {
  const THelpTopic* topic = FindHelpTopic(anchor.toStdString());
  if (topic == nullptr) return false;
  m_Text->setHtml(QString::fromStdString(topic->html));
  return true;
}

void THelpWindow::FilterTopics(const QString& key) {
  const std::vector<std::size_t> found = HelpTopicsFound(key.toStdString());
  for (int i = 0; i < m_Topics->count(); ++i) {
    // A row is hidden unless its index is in the found list. The list rows must therefore keep the
    // same order as HelpTopics, which fills them in the constructor.
    m_Topics->item(i)->setHidden(
        std::find(found.begin(), found.end(), static_cast<std::size_t>(i)) == found.end());
  }
  // One topic left: it is the one sought.
  if (!key.trimmed().isEmpty() && found.size() == 1) {
    QListWidgetItem* item = m_Topics->item(static_cast<int>(found.front()));
    m_Topics->setCurrentItem(item);
    ShowTopic(item->data(Qt::UserRole).toString());
  }
}

void THelpWindow::Present() {
  show();
  raise();
  activateWindow();
}

void THelpWindow::ShowContents() {
  m_Search->clear();
  ShowTopic(QString::fromUtf8(kHelpContentsTopic));
  Present();
}

void THelpWindow::ShowSearch() {
  m_Search->clear();
  ShowTopic(QString::fromUtf8(kHelpContentsTopic));
  Present();
  // Focus is set after the window has been shown and activated, so typing goes straight into the
  // search field.
  m_Search->setFocus();
}

void THelpWindow::ShowHowToUse() {
  m_Search->clear();
  ShowTopic(QString::fromUtf8(kHelpHowToUseTopic));
  Present();
}

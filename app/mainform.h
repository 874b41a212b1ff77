#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/session_bindings.h"
#include "app/start_options.h"
#include "session/brevant.h"
#include "session/log_ring.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class TAboutBox;
class THelpWindow;
class TLog;
class TMessageBoxes;
class TSettings;

// The main window: the download wizard, the progress groups, the status line and the menu.
// It owns at most one session and follows it with a 200 ms timer; it never touches the
// port or the image itself.
class TMainForm final : public QMainWindow {
  Q_OBJECT

 public:
  // A file in `options` replaces the stored file name; nothing starts by itself.
  explicit TMainForm(TMessageBoxes& boxes, const TStartOptions& options = {},
                     QWidget* parent = nullptr);
  ~TMainForm() override;

  // The other forms, created after this one.
  void SetForms(TAboutBox* aboutBox, TLog* log);

  const TBrevant* Session() const { return m_pSession.get(); }
  const std::vector<std::string>& RecentFiles() const { return m_pRecentFiles; }
  // Fills the three progress groups from channels 0..2.
  void ShowProgress(const TSDLProgress_t progress[3]);

 public slots:
  void welcomeNextClick();
  void BrowseClick();
  void StartDowmloadClick();
  void downlAbortClick();
  void OKClick();
  void RestartClick();
  void File1Click();
  void OnRecent(QAction* item);
  void OnTimer();
  void ShowLog();
  void HelpContents();
  void HelpSearch();
  void HelpHowToUse();
  void HelpAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildPages();
  void BuildProgressGroups(QWidget* client);
  void BuildMenu();
  void FormCreate(std::optional<std::string> commandLineFile);
  bool OnCloseQuery();
  void OnFormClose();
  void ShowPage(QWidget* page);
  void UpdateState();
  void UpdateProgress();
  void AddRecentFile(const std::string& fileName);
  void DestroySession();
  void DrainLog();

  int PortIndex() const;
  void SetPortIndex(int index);
  void RefreshPortDevices();
  void CommitPortDevice(int n);

  QPushButton* AddButton(QWidget* page, const char* name, const QString& caption, int x, int y,
                         int width = 75);
  QPushButton* DefaultButton(QWidget* page) const;
  QLabel* AddTitle(QWidget* page, const char* name, const QString& text, int pixels,
                   const QRect& geometry, Qt::Alignment alignment = Qt::AlignLeft);

  TMessageBoxes& m_Boxes;
  const bool m_Simulate;
  TQtDispatcher m_Dispatcher;
  TQtConnectPrompt m_ConnectPrompt;
  TLogRing m_LogRing;

  std::unique_ptr<TBrevant> m_pSession;
  std::unique_ptr<TSettings> m_pRegistry;
  std::vector<std::string> m_pRecentFiles;

  TAboutBox* m_AboutBox = nullptr;
  TLog* m_Log = nullptr;
  THelpWindow* m_Help = nullptr;

  QStackedWidget* PageControl1;
  QWidget* pgWelcome;
  QWidget* pgPortConfig;
  QWidget* pgDisconnect;
  QWidget* pgInit;
  QWidget* pgWaitForResponse;
  QWidget* pgDownloading;
  QWidget* pgOk;
  QWidget* pgError;
  QLineEdit* FilenameEdit;
  QGroupBox* Port;
  QButtonGroup* m_PortItems;
  QComboBox* m_PortDevices[4];
  QLineEdit* ErrorCodeEdit;

  QLabel* m_ProgTitle[3];
  QLabel* m_ProgCur[3];
  QLabel* m_ProgMax[3];
  QProgressBar* m_ProgressBar[3];

  // Enter presses the shown page's default button.
  std::vector<std::pair<QWidget*, QPushButton*>> m_DefaultButtons;

  QMenu* File1;
  QAction* Open1;
  QAction* Separator1;
  QAction* m_Recent[5];
  QAction* Separator2;

  QFileDialog* OpenDialog1;
  QTimer* Timer1;
  QTimer* m_LogTimer;
};

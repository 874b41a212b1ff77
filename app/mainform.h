#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/session_bindings.h"
#include "app/start_options.h"
#include "platform/serial_port.h"
#include "session/brevant.h"
#include "session/log_ring.h"
#include "wizard/wizard.h"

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

  // The file FilenameEdit stands for, byte for byte: a name that is not valid in the
  // locale's encoding shows with replacement characters but is kept as it was given.
  std::string FileName() const;
  void SetFileName(const std::string& name);

  // For tests: where the port page looks for devices, the clock the silence hint counts
  // with, and what starts a session (by default the wizard's StartDownload).
  using TClock = TSilenceWatch::TClock;
  using TSessionStarter = std::function<TDownloadStart(
      const std::string& fileName, const std::string& portName, const TSessionContext& context)>;
  void SetDeviceRoots(const TDeviceRoots& roots);
  void SetClock(std::function<TClock::time_point()> clock) { m_Clock = std::move(clock); }
  void SetSessionStarter(TSessionStarter starter) { m_StartSession = std::move(starter); }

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
  // Reads the devices present again; the port page does so every second while it shows.
  void RefreshPortDevices();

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
  void ShowLine(const TSessionView& view);
  void ShowFailure(const std::string& errorText, TFailureKind kind, const TLineStatus_t& line);
  void ClearRunDisplay();
  void AddRecentFile(const std::string& fileName);
  void DestroySession();
  void DrainLog();

  int PortIndex() const;
  void SetPortIndex(int index);
  void FillPortDevices(const std::vector<TSerialDevice>& devices);
  void CommitPortDevice(int n);
  void ShowPortDeviceTip(int n);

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
  std::string m_FileName;  // the bytes behind FilenameEdit's text

  TDeviceRoots m_DeviceRoots;
  std::vector<TSerialDevice> m_ShownDevices;
  std::function<TClock::time_point()> m_Clock;
  TSessionStarter m_StartSession;
  TSilenceWatch m_SilenceWatch;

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
  QLabel* m_ErrorReason;
  QLabel* m_ErrorAdvice;
  QLabel* m_WaitLine;
  QLabel* m_WaitHint;
  QLabel* m_DownLine;
  QLabel* m_DownHint;
  QLabel* m_TimeLeft;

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
  QTimer* m_PortPoll;
};

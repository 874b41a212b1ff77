#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "session/brevant.h"
#include "session/log_ring.h"
#include "settings/settings_store.h"
#include "wizard/form.h"
#include "wizard/start_options.h"
#include "wizard/view.h"
#include "wizard/wizard.h"

class TDispatcher;
class TSettings;

// The main window's behaviour, for every face: the page flow, what each button and menu item
// does, the 200 ms follow-up of the running session, the port page's devices, the error
// page's text, reason and advice, the recent files and the settings. It owns at most one
// session and never touches the port or the image itself. It speaks to its face only through
// TWizardView; the face calls the operations below for what the user does and for its timers.
class TWizardController {
 public:
  // `dispatcher` runs the session's publish steps on the face's main thread; `store` is the
  // per-user settings store (the platform's own unless a test gives one).
  TWizardController(TWizardView& view, TDispatcher& dispatcher, const TStartOptions& options,
                    std::unique_ptr<TSettingsStore> store = OpenSettingsStore());
  ~TWizardController();
  TWizardController(const TWizardController&) = delete;
  TWizardController& operator=(const TWizardController&) = delete;

  // Once the face has drawn the form: reads the settings into it, takes the file named on the
  // command line and starts the log timer. The window opens on the welcome page.
  void Start();

  // --- what the user does ---
  // A button or a menu item (the TCommand of its description, and its argument).
  void Command(TCommand command, int argument = 0);
  // A menu is about to open (the File menu shows what the page allows).
  void MenuOpening(TMenuItem menu);
  // Port page, row n (1..4): a device chosen from the box's list; text typed into the box;
  // the box left after typing; its text changed in any way.
  void DeviceChosen(int n);
  void DeviceTyped(int n);
  void DeviceEditFinished(int n);
  void DeviceTextChanged(int n);
  void Tick(TTimer timer);
  // The window is asked to close: false keeps it open (the user said No while a download
  // runs). Then, when it closes, Closing aborts the session and keeps the settings.
  bool CloseQuery();
  void Closing();

  // --- what the face and the tests read ---
  TWizardPage Page() const { return m_Page; }
  const TBrevant* Session() const { return m_pSession.get(); }
  const std::vector<std::string>& RecentFiles() const { return m_pRecentFiles; }
  // The file FilenameEdit stands for, byte for byte: a name that the platform can't show
  // as it is keeps its bytes as long as the user leaves the text alone.
  std::string FileName() const;
  void SetFileName(const std::string& name);
  // The selected port row 0..3, or -1 when none is.
  int PortIndex() const;

  // For tests: where the port page looks for devices, the clock the silence hint counts
  // with, and what starts a session (by default the wizard's StartDownload).
  using TClock = TSilenceWatch::TClock;
  using TSessionStarter = std::function<TDownloadStart(
      const std::string& fileName, const std::string& portName, const TSessionContext& context)>;
  void SetDeviceRoots(const TDeviceRoots& roots);
  void SetClock(std::function<TClock::time_point()> clock) { m_Clock = std::move(clock); }
  void SetSessionStarter(TSessionStarter starter) { m_StartSession = std::move(starter); }

 private:
  // The simulated download's "Connect.." question, asked through the view. It runs inside
  // the worker's publish call, so the session must not be destroyed while it is open.
  class TViewConnectPrompt final : public TConnectPrompt {
   public:
    explicit TViewConnectPrompt(TWizardView& view) : m_View(view) {}
    bool AskConnect() override;
    bool IsOpen() const { return m_OpenCount > 0; }

   private:
    TWizardView& m_View;
    int m_OpenCount = 0;
  };

  void ShowPage(TWizardPage page);
  void welcomeNextClick();
  void BrowseClick();
  void PortNextClick();
  void StartDowmloadClick();
  void downlAbortClick();
  void File1Click();
  void OnRecent(int index);
  void OnTimer();
  void UpdateState();
  void UpdateProgress();
  void ShowProgress(const TSDLProgress_t progress[3]);
  void ShowLine(const TSessionView& view);
  // The error page: the session's text, and the reason and advice for its kind of failure.
  void ShowFailure(const std::string& errorText, TFailureKind kind, const TLineStatus_t& line);
  void ClearRunDisplay();
  void AddRecentFile(const std::string& fileName);
  void DestroySession();
  void DrainLog();

  void SetPortIndex(int index);
  void RefreshPortDevices();
  void ShowStoredDevices();
  void CommitPortDevice(int n);
  void ShowPortDeviceTip(int n);

  TWizardView& m_View;
  TDispatcher& m_Dispatcher;
  const bool m_Simulate;
  std::optional<std::string> m_CommandLineFile;
  TViewConnectPrompt m_ConnectPrompt;
  TLogRing m_LogRing;

  TWizardPage m_Page = TWizardPage::Welcome;
  std::unique_ptr<TBrevant> m_pSession;
  std::unique_ptr<TSettings> m_pRegistry;
  std::vector<std::string> m_pRecentFiles;
  std::string m_FileName;       // the bytes behind FilenameEdit's text
  std::string m_FileNameShown;  // and the text the face made of them

  TDeviceRoots m_DeviceRoots;
  std::vector<TSerialDevice> m_ShownDevices;
  std::function<TClock::time_point()> m_Clock;
  TSessionStarter m_StartSession;
  TSilenceWatch m_SilenceWatch;
  std::string m_HintText;
};

/*
 * Drives a page-by-page download wizard through an abstract view: the view passes in commands,
 * device-row events, menu openings and timer ticks, and the controller answers by switching pages,
 * setting texts and starting or stopping timers. A download starts through m_StartSession, which
 * by default calls StartDownload, and the controller then owns the returned session. Timer1
 * follows that session until it reaches a final state, and the session is then destroyed on this
 * thread. Start loads the stored file name, port, port devices and recent files into the view, and
 * Closing writes file name and port back. Log lines collect in m_LogRing and reach the view
 * whenever DrainLog runs.
 */
#include "wizard/controller.h"

#include <algorithm>
#include <cstdint>

#include "session/report.h"
#include "settings/settings.h"

namespace {

// What the port page says of a device beside its path: an adapter or a port of the PC
// itself, the adapter's name, and why it can't be opened.
std::string DeviceMark(const TSerialDevice& device) {
  // The result starts with the kind of port, then adds the adapter's name, the node when it
  // differs from the path, and any reason the device cannot be opened. For example, an adapter
  // named N whose node is /dev/ttyUSB0 gives "USB-adapter: N (/dev/ttyUSB0)".
  std::string mark = device.usbAdapter ? "USB-adapter" : "ingebouwde poort";
  if (!device.name.empty()) mark += ": " + device.name;
  if (device.node != device.path) mark += " (" + device.node + ")";
  if (!device.problem.empty()) mark += " - niet te openen: " + device.problem;
  return mark;
}

// Strips the same six whitespace characters from both ends, so "  x \n" gives "x"; empty or
// all-whitespace text gives an empty string.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The count is above zero only while the question is on screen. IsOpen reads it, and OnTimer and
// Closing use that to keep the session alive while its worker waits in this call.
bool TWizardController::TViewConnectPrompt::AskConnect() {
  ++m_OpenCount;
  const bool ok =
      m_View.ShowMessage({"Click OK to simulate connecting mains connector", "Connect..",
                          TMessage::TIcon::None, TMessage::TButtons::OkCancel});
  --m_OpenCount;
  return ok;
}

// By default m_Clock reads TClock and m_StartSession calls StartDownload, passing the simulate
// flag from the start options.
TWizardController::TWizardController(TWizardView& view, TDispatcher& dispatcher,
                                     const TStartOptions& options,
                                     std::unique_ptr<TSettingsStore> store)
    : m_View(view),
      m_Dispatcher(dispatcher),
      m_Simulate(options.simulate),
      m_CommandLineFile(options.file),
      m_ConnectPrompt(view),
      m_pRegistry(std::make_unique<TSettings>(std::move(store))),
      m_Clock([] { return TClock::now(); }),
      m_StartSession([this](const std::string& fileName, const std::string& portName,
                            const TSessionContext& context) {
        // Reads m_Simulate through this at call time, not at construction.
        return StartDownload(fileName, portName, context, m_Simulate);
      }) {}

// The session is asked to abort first; DestroySession then clears the reporter and drains the log
// before the members go.
TWizardController::~TWizardController() {
  if (m_pSession) {
    m_pSession->Abort();
    DestroySession();
  }
}

void TWizardController::Start() {
  // Nothing shown here stops LogDrain, so log lines keep reaching the view until the controller is
  // gone.
  m_View.StartTimer(TTimer::LogDrain);
  // The window opens on the welcome page, which the face shows first.
  m_pRegistry->ApplyPortDevices();
  // The stored file name goes in first, and a file given on the command line replaces it; that
  // name is only stored when Closing runs.
  SetFileName(m_pRegistry->Filename());
  if (const std::optional<int> port = m_pRegistry->Port()) SetPortIndex(ClampPortIndex(*port));
  m_pRecentFiles = m_pRegistry->RecentFiles();
  if (m_CommandLineFile) SetFileName(*m_CommandLineFile);
  // This fills the device lists first; ShowStoredDevices then writes each row's stored device into
  // its text.
  RefreshPortDevices();
  ShowStoredDevices();
}

// While the edit still holds exactly what SetFileName left there, the stored name is returned and
// not the view's copy of it; once the user edits the field, the edited text is returned instead.
std::string TWizardController::FileName() const {
  const std::string text = m_View.Text(TControl::FilenameEdit);
  if (text == m_FileNameShown) return m_FileName;
  return text;
}

void TWizardController::SetFileName(const std::string& name) {
  m_FileName = name;
  m_View.SetText(TControl::FilenameEdit, name);
  // The text is read back rather than copied from name, so the comparison in FileName matches
  // whatever the view actually holds.
  m_FileNameShown = m_View.Text(TControl::FilenameEdit);
}

// --- what the user does ---

void TWizardController::Command(TCommand command, int argument) {
  // argument is used only by OpenRecent, as an index into the recent files.
  switch (command) {
    case TCommand::None:
      break;
    case TCommand::WelcomeNext:
      welcomeNextClick();
      break;
    case TCommand::Browse:
      BrowseClick();
      break;
    case TCommand::Exit:
      m_View.Close();
      break;
    case TCommand::PortBack:
      ShowPage(TWizardPage::Welcome);
      break;
    case TCommand::PortNext:
      PortNextClick();
      break;
    case TCommand::DisconnectBack:
      ShowPage(TWizardPage::PortConfig);
      break;
    case TCommand::StartDownload:
      StartDowmloadClick();
      break;
    case TCommand::Abort:
      downlAbortClick();
      break;
    // Both commands only return to the welcome page; the previous run's texts stay until the next
    // download clears them.
    case TCommand::Ok:
    case TCommand::Restart:
      ShowPage(TWizardPage::Welcome);
      break;
    // The log is drained first so that the window shows every buffered line.
    case TCommand::ShowLog:
      DrainLog();
      m_View.ShowLog();
      break;
    case TCommand::OpenRecent:
      OnRecent(argument);
      break;
    case TCommand::HelpContents:
      m_View.ShowHelp(THelpEntry::Contents);
      break;
    case TCommand::HelpSearch:
      m_View.ShowHelp(THelpEntry::Search);
      break;
    case TCommand::HelpHowToUse:
      m_View.ShowHelp(THelpEntry::HowToUse);
      break;
    case TCommand::HelpAbout:
      m_View.ShowAbout();
      break;
  }
}

void TWizardController::MenuOpening(TMenuItem menu) {
  // Only the File1 menu is prepared when it opens.
  if (menu == TMenuItem::File1) File1Click();
}

void TWizardController::Tick(TTimer timer) {
  switch (timer) {
    case TTimer::Timer1:
      OnTimer();
      break;
    case TTimer::LogDrain:
      DrainLog();
      break;
    case TTimer::PortPoll:
      RefreshPortDevices();
      break;
  }
}

// --- the wizard ---

void TWizardController::ShowPage(TWizardPage page) {
  // Showing the current page again does nothing, so UpdateState's calls on each tick do not
  // restart timers. PortPoll runs only while the port page is showing.
  if (m_Page == page) return;
  m_Page = page;
  m_View.ShowPage(page);
  if (page == TWizardPage::PortConfig) {
    m_View.StartTimer(TTimer::PortPoll);
  } else {
    m_View.StopTimer(TTimer::PortPoll);
  }
}

void TWizardController::welcomeNextClick() {
  // Any message, whether information or error, keeps the user on the welcome page.
  if (const std::optional<TWizardMessage> message = CheckImageFile(FileName())) {
    m_View.ShowMessage({message->text, message->caption,
                        message->icon == TWizardMessage::TIcon::Information
                            ? TMessage::TIcon::Information
                            : TMessage::TIcon::Error,
                        TMessage::TButtons::Ok});
    return;
  }
  // The lists are rescanned, and the stored devices are written back into the rows, replacing any
  // text that was never committed.
  RefreshPortDevices();
  ShowStoredDevices();
  ShowPage(TWizardPage::PortConfig);
}

void TWizardController::BrowseClick() {
  // The directory is stored even when the dialog is cancelled, and an empty chosen name leaves the
  // file name as it was.
  const TFileChoice choice = m_View.ChooseImageFile(m_pRegistry->Dir());
  if (choice.file && !choice.file->empty()) SetFileName(*choice.file);
  // Whether confirmed or not, the next dialog opens where this one was left.
  m_pRegistry->SetDir(choice.directory);
}

void TWizardController::PortNextClick() {
  // All four rows are committed, so a row left empty gets its stored device back.
  for (int n = 1; n <= 4; ++n) CommitPortDevice(n);
  ShowPage(TWizardPage::Disconnect);
}

void TWizardController::StartDowmloadClick() {
  // Only one session may exist at a time; further clicks during a download are ignored.
  if (m_pSession) return;
  ShowPage(TWizardPage::Init);
  // Nothing of the previous download may stand beside this one.
  ClearRunDisplay();
  // Paint the page before Init holds the window.
  m_View.PaintNow();

  const std::string fileName = FileName();
  const int index = PortIndex();
  // index is -1 when no row is checked, and the log line then names no device.
  const std::string portName = MakePortName(index);
  m_LogRing.Push(std::string(m_Simulate ? "Simulated download" : "Download") + " of " + fileName +
                 " on " + portName +
                 (index >= 0 ? " (" + ComPortDevice(index + 1) + ")" : std::string()));
  const TSessionContext context{&m_Dispatcher, &m_ConnectPrompt, &m_LogRing};
  // Init runs inside this call, which is why the page was painted beforehand.
  TDownloadStart start = m_StartSession(fileName, portName, context);
  if (!start.session) {
    // The session that failed Init is gone; nothing may reach it any more.
    SetCurrentSession(nullptr);
    // The reason is logged and also shown on the error page, and the log is drained so it appears
    // at once.
    m_LogRing.Push("Not started: " + start.errorText);
    ShowFailure(start.errorText, start.failureKind, start.line);
    ShowPage(TWizardPage::Error);
    DrainLog();
    return;
  }
  // Only a session that passed Init makes the file a recent one. Start sets the worker going, and
  // Timer1 follows it from here.
  m_pSession = std::move(start.session);
  AddRecentFile(fileName);
  m_pSession->Start();
  m_View.StartTimer(TTimer::Timer1);
}

void TWizardController::downlAbortClick() {
  // Abort only asks the session to stop; OnTimer sees the final state later and destroys it.
  if (m_pSession) m_pSession->Abort();
}

// --- following the session ---

void TWizardController::OnTimer() {
  // Timer1 stops when the session is destroyed; a tick that still comes after that does nothing.
  if (!m_pSession) return;
  UpdateState();
  UpdateProgress();
  // The state is read after the display has been updated. At a final state the log gets the state
  // text, followed by the error text only for StateError.
  const uint8_t state = m_pSession->GetState();
  // The "Connect.." question runs inside the worker's publish call; destroying the session
  // under it would wait for a worker that waits for this thread. The next tick does it.
  if (IsFinalState(state) && !m_ConnectPrompt.IsOpen()) {
    m_View.StopTimer(TTimer::Timer1);
    std::string errorText;
    m_pSession->GetError(errorText);
    m_LogRing.Push(std::string(StateText(state)) +
                   (state == StateError ? ": " + errorText : std::string()));
    DestroySession();
  }
}

// OnTimer calls this only with a session, so the null branch shows an internal failure instead of
// crashing. Both error and aborted states fill the error page texts.
void TWizardController::UpdateState() {
  if (!m_pSession) {
    ShowFailure("UpdateState: m_pSession == NULL", TFailureKind::Internal, {});
    ShowPage(TWizardPage::Error);
    return;
  }
  const TSessionView view = ReadSession(*m_pSession);
  if (view.page) ShowPage(*view.page);
  if (view.state == StateError || view.state == StateAborted) {
    ShowFailure(view.errorText, view.failureKind, view.line);
  }
  ShowLine(view);
  m_View.SetText(TControl::StatusLine, view.status);
}

// The line stays empty when the session reports neither a port name nor a device.
void TWizardController::ShowLine(const TSessionView& view) {
  const std::string line = view.line.portName.empty() && view.line.device.empty()
                               ? std::string()
                               : "Poort: " + LineLabel(view.line);
  // The line ends in the device, whose end tells adapters apart (a long /dev/serial/by-id
  // name): that part gives way first.
  const std::string& device = view.line.device;
  // When the label ends in the device text, head is everything before it and tail is the device,
  // so the view shortens the head first. An empty device gives the whole label as head and an
  // empty tail.
  const bool endsInDevice = line.size() >= device.size() &&
                            line.compare(line.size() - device.size(), device.size(), device) == 0;
  const std::string head = endsInDevice ? line.substr(0, line.size() - device.size()) : line;
  const std::string tail = endsInDevice ? device : std::string();
  m_View.SetTextKeepingEnd(TControl::WaitLine, head, tail);
  m_View.SetTextKeepingEnd(TControl::DownLine, head, tail);
  // The session keeps waiting as long as it takes; the technician is told what to check.
  // The device is named on the line above.
  const bool quiet = m_SilenceWatch.Quiet(view, m_Clock());
  // With nothing received at all, the hint asks about cable, port and plug; after earlier traffic
  // it says how long the port has been silent. When the port is not quiet the last hint text stays
  // but is hidden.
  if (quiet && view.line.received == 0) {
    m_HintText =
        "Nog geen antwoord op deze poort. Controleer de kabel, of de juiste poort gekozen is, en "
        "of de stekker pas na Volgende in het stopcontact is gestoken.";
  } else if (quiet) {
    m_HintText = "Al " + std::to_string(TSilenceWatch::kQuiet.count()) +
                 " seconden geen antwoord op deze poort. Controleer de kabel; er wordt verder "
                 "gewacht.";
  }
  m_View.SetText(TControl::WaitHint, m_HintText);
  m_View.SetText(TControl::DownHint, m_HintText);
  // Each hint shows only on the page matching the session's state: waiting or downloading.
  m_View.SetVisible(TControl::WaitHint, quiet && view.state == StateWaiting);
  m_View.SetVisible(TControl::DownHint, quiet && view.state == StateDownloading);
  m_View.SetText(TControl::TimeLeft, view.timeLeft);
}

void TWizardController::ShowFailure(const std::string& errorText, TFailureKind kind,
                                    const TLineStatus_t& line) {
  // The raw error text goes in the code field, and DescribeFailure supplies reason and advice from
  // the kind of failure and the line.
  m_View.SetText(TControl::ErrorCodeEdit, errorText);
  const TFailureHelp help = DescribeFailure(kind, line);
  m_View.SetText(TControl::ErrorReason, help.reason);
  m_View.SetText(TControl::ErrorAdvice, help.advice);
}

// Empties every field a download fills, resets all three bars to 0 of kBarDesignMax, and starts a
// new silence watch.
void TWizardController::ClearRunDisplay() {
  m_View.SetText(TControl::StatusLine, "");
  m_View.SetText(TControl::TimeLeft, "");
  for (int n = 1; n <= 3; ++n) {
    m_View.SetBar(ProgressBar(n), 0, kBarDesignMax);
    m_View.SetText(ProgTitle(n), "");
    m_View.SetText(ProgCur(n), "");
    m_View.SetText(ProgMax(n), "");
  }
  for (TControl label :
       {TControl::WaitLine, TControl::DownLine, TControl::ErrorReason, TControl::ErrorAdvice}) {
    m_View.SetText(label, "");
  }
  m_View.SetVisible(TControl::WaitHint, false);
  m_View.SetVisible(TControl::DownHint, false);
  m_SilenceWatch = TSilenceWatch();
}

void TWizardController::UpdateProgress() {
  if (!m_pSession) return;
  // All three progress slots are copied from the session in one call.
  TSDLProgress_t progress[3];
  m_pSession->CopyProgress(progress);
  ShowProgress(progress);
}

void TWizardController::ShowProgress(const TSDLProgress_t progress[3]) {
  for (int i = 0; i < 3; ++i) {
    const int n = i + 1;
    // The bar holds 16-bit values: the low words, and a position beyond the end shows full.
    const int max = static_cast<uint16_t>(progress[i].Max);
    const int pos = std::min<int>(static_cast<uint16_t>(progress[i].Pos), max);
    // A range of 0..0 would make a bar run as a busy indicator; an empty bar is meant.
    m_View.SetBar(ProgressBar(n), pos, max == 0 ? 1 : max);
    m_View.SetText(ProgTitle(n), progress[i].Title);
    // The labels show the full values, not the low words the bar uses.
    m_View.SetText(ProgMax(n), std::to_string(progress[i].Max));
    m_View.SetText(ProgCur(n), std::to_string(progress[i].Pos));
  }
}

void TWizardController::DestroySession() {
  // Nothing may report to the session once it is gone.
  if (CurrentReporter() == m_pSession.get()) SetCurrentReporter(nullptr);
  m_pSession.reset();
  // Draining after the reset also shows the lines the session logged as it ended.
  DrainLog();
}

void TWizardController::DrainLog() {
  m_LogRing.Drain([this](std::string_view line) { m_View.AppendLog(line); });
}

// --- the port page ---

int TWizardController::PortIndex() const {
  // The first checked row wins, and rows 1 to 4 give indices 0 to 3; -1 means no row is checked.
  for (int n = 1; n <= 4; ++n) {
    if (m_View.Checked(PortItem(n))) return n - 1;
  }
  return -1;
}

void TWizardController::SetPortIndex(int index) {
  // An index outside 0 to 3, including -1, unchecks every row.
  if (index >= 0 && index < 4) {
    m_View.SetChecked(PortItem(index + 1), true);
    return;
  }
  for (int n = 1; n <= 4; ++n) m_View.SetChecked(PortItem(n), false);
}

void TWizardController::SetDeviceRoots(const TDeviceRoots& roots) {
  // The new roots are applied at once by rescanning.
  m_DeviceRoots = roots;
  RefreshPortDevices();
}

void TWizardController::RefreshPortDevices() {
  // The user is choosing from an open list: it stays as it is until the next look.
  if (m_View.DeviceListOpen()) return;
  std::vector<TSerialDevice> devices = ListSerialDevices(m_DeviceRoots);
  // An unchanged scan leaves the lists and tooltips as they are.
  if (devices == m_ShownDevices) return;
  m_ShownDevices = std::move(devices);
  std::vector<TDeviceChoice> choices;
  for (const TSerialDevice& device : m_ShownDevices) {
    const std::string mark = DeviceMark(device);
    // Each choice holds the path, its mark, a flag that is true only when no problem is recorded,
    // and the path and mark on two lines.
    choices.push_back({device.path, mark, device.problem.empty(), device.path + "\n" + mark});
  }
  for (int n = 1; n <= 4; ++n) m_View.SetDevices(PortDevice(n), choices);
  // Tooltips are rebuilt because the marks of the devices may have changed.
  for (int n = 1; n <= 4; ++n) ShowPortDeviceTip(n);
}

void TWizardController::ShowStoredDevices() {
  for (int n = 1; n <= 4; ++n) m_View.SetText(PortDevice(n), m_pRegistry->PortDevice(n));
}

void TWizardController::ShowPortDeviceTip(int n) {
  // The tip names the row and its trimmed text, plus the mark of every listed device whose path
  // equals that text exactly.
  const std::string text = Trimmed(m_View.Text(PortDevice(n)));
  std::string tip = "Apparaat voor Com " + std::to_string(n) + ":";
  if (!text.empty()) tip += "\n" + text;
  for (const TSerialDevice& device : m_ShownDevices) {
    if (device.path == text) tip += "\n" + DeviceMark(device);
  }
  m_View.SetToolTip(PortDevice(n), tip);
}

void TWizardController::CommitPortDevice(int n) {
  const std::string device = Trimmed(m_View.Text(PortDevice(n)));
  const std::string stored = m_pRegistry->PortDevice(n);
  // An emptied row gets the stored device back instead of storing an empty one, and unchanged text
  // is not written.
  if (device.empty()) {
    m_View.SetText(PortDevice(n), stored);
    return;
  }
  if (device != stored) m_pRegistry->SetPortDevice(n, device);
}

// A device chosen or typed in a row is meant for the download: the row goes with it.
void TWizardController::DeviceChosen(int n) {
  // The row is checked before it is committed, so the download uses it.
  m_View.SetChecked(PortItem(n), true);
  CommitPortDevice(n);
}

void TWizardController::DeviceTyped(int n) {
  // Typing only checks the row; the device is stored when editing ends.
  m_View.SetChecked(PortItem(n), true);
}

void TWizardController::DeviceEditFinished(int n) {
  CommitPortDevice(n);
}

void TWizardController::DeviceTextChanged(int n) {
  ShowPortDeviceTip(n);
}

// --- menu ---

void TWizardController::File1Click() {
  // There are five recent slots; slots beyond the end of the list get empty captions, and an empty
  // first entry leaves the separator off.
  const bool onWelcome = m_Page == TWizardPage::Welcome;
  const auto entry = [this](int i) {
    return i < static_cast<int>(m_pRecentFiles.size()) ? m_pRecentFiles[static_cast<size_t>(i)]
                                                       : std::string();
  };
  m_View.SetMenuItem(TMenuItem::Open1, true, onWelcome);
  m_View.SetMenuItem(TMenuItem::Separator1, !entry(0).empty() && onWelcome, true);
  for (int i = 0; i < 5; ++i) {
    m_View.SetMenuCaption(RecentItem(i + 1), entry(i));
    m_View.SetMenuItem(RecentItem(i + 1), !entry(i).empty() && onWelcome, true);
  }
}

void TWizardController::OnRecent(int index) {
  // An index outside the recent list is ignored.
  if (index < 0 || index >= static_cast<int>(m_pRecentFiles.size())) return;
  SetFileName(m_pRecentFiles[static_cast<size_t>(index)]);
}

void TWizardController::AddRecentFile(const std::string& fileName) {
  ::AddRecentFile(m_pRecentFiles, fileName);
  // The updated list is stored at once, not at Closing.
  m_pRegistry->StoreRecentFiles(m_pRecentFiles);
}

// --- closing ---

bool TWizardController::CloseQuery() {
  // With no session the window closes without asking; during a download the Yes/No answer decides.
  if (!m_pSession) return true;
  return m_View.ShowMessage({"Brevant in progress!\nDo you really want to exit?", "Exit",
                             TMessage::TIcon::Exclamation, TMessage::TButtons::YesNo});
}

void TWizardController::Closing() {
  // Abort is requested before the settings are written and synced.
  if (m_pSession) m_pSession->Abort();
  m_pRegistry->SetFilename(FileName());
  m_pRegistry->SetPort(PortIndex());
  m_pRegistry->Sync();
  // Abort is cooperative, so the worker returns at once and the session can go before the
  // program ends.
  if (m_pSession && !m_ConnectPrompt.IsOpen()) {
    m_View.StopTimer(TTimer::Timer1);
    DestroySession();
  }
}

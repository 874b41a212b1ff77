#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "session/dispatcher.h"
#include "settings/settings_store.h"
#include "wizard/controller.h"
#include "wizard/view.h"

// Readable pages in test failures.
inline void PrintTo(TWizardPage page, std::ostream* os) {
  static const char* const kNames[] = {"Welcome",         "PortConfig",  "Disconnect", "Init",
                                       "WaitForResponse", "Downloading", "Ok",         "Error"};
  *os << kNames[static_cast<int>(page)];
}

// The per-user store in memory; the test keeps a handle on the values after the controller
// that used them is gone.
class TMemoryStore final : public TSettingsStore {
 public:
  using TValues = std::map<std::string, std::variant<std::string, int32_t>>;

  explicit TMemoryStore(std::shared_ptr<TValues> values) : m_Values(std::move(values)) {}

  bool Existed() const override { return !m_Values->empty(); }
  std::optional<std::string> String(const std::string& name) const override {
    const auto it = m_Values->find(name);
    if (it == m_Values->end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::to_string(std::get<int32_t>(it->second));
  }
  void SetString(const std::string& name, const std::string& value) override {
    (*m_Values)[name] = value;
  }
  std::optional<int32_t> Integer(const std::string& name) const override {
    const auto it = m_Values->find(name);
    if (it == m_Values->end()) return std::nullopt;
    if (const auto* i = std::get_if<int32_t>(&it->second)) return *i;
    return std::nullopt;
  }
  void SetInteger(const std::string& name, int32_t value) override { (*m_Values)[name] = value; }
  void Sync() override {}

 private:
  std::shared_ptr<TValues> m_Values;
};

// A face that draws nothing: it keeps what the controller shows and answers what it asks as
// the test scripts it. Like a real face it can't show every byte of a file name: bytes above
// 0x7F come out as '?', and reading the edit box back gives what it shows.
class TFakeView final : public TWizardView {
 public:
  struct TMenuState {
    bool visible = true;
    bool enabled = true;
    std::string caption;
  };

  TFakeView() {
    for (const TControlDesc& desc : MainFormDesc().controls) {
      const auto i = Index(desc.id);
      m_Visible[i] = (desc.flags & kHidden) == 0;
      m_Checked[i] = (desc.flags & kChecked) != 0;
      m_ToolTips[i] = desc.toolTip;
      if (desc.kind == TControlKind::ProgressBar) bars[desc.id] = {0, kBarDesignMax};
    }
    for (const TMenuItemDesc& desc : MainFormDesc().menu) {
      menu[desc.id] = {!desc.hidden, true, desc.caption};
    }
  }

  // The controller the face forwards to, for Close.
  void Attach(TWizardController* controller) { m_Controller = controller; }

  void ShowPage(TWizardPage p) override {
    page = p;
    pages.push_back(p);
  }
  void SetText(TControl control, const std::string& text) override {
    std::string shown = text;
    if ((ControlDesc(control).flags & kFileName) != 0) {
      for (char& c : shown) {
        if (static_cast<unsigned char>(c) > 0x7F) c = '?';
      }
    }
    m_Texts[Index(control)] = shown;
  }
  std::string Text(TControl control) const override { return m_Texts[Index(control)]; }
  void SetTextKeepingEnd(TControl control, const std::string& head,
                         const std::string& tail) override {
    m_Texts[Index(control)] = head + tail;
    m_ToolTips[Index(control)] = head + tail;
  }
  void SetToolTip(TControl control, const std::string& text) override {
    m_ToolTips[Index(control)] = text;
  }
  void SetVisible(TControl control, bool visible) override { m_Visible[Index(control)] = visible; }
  void SetChecked(TControl control, bool checked) override {
    // The radio items are one group: checking one unchecks the others.
    if (checked) {
      for (int n = 1; n <= 4; ++n) m_Checked[Index(PortItem(n))] = false;
    }
    m_Checked[Index(control)] = checked;
  }
  bool Checked(TControl control) const override { return m_Checked[Index(control)]; }
  void SetBar(TControl bar, int position, int maximum) override { bars[bar] = {position, maximum}; }
  void SetDevices(TControl box, const std::vector<TDeviceChoice>& list) override {
    devices[box] = list;
  }
  bool DeviceListOpen() const override { return deviceListOpen; }
  void SetMenuItem(TMenuItem item, bool visible, bool enabled) override {
    menu[item].visible = visible;
    menu[item].enabled = enabled;
  }
  void SetMenuCaption(TMenuItem item, const std::string& caption) override {
    menu[item].caption = caption;
  }
  bool ShowMessage(const TMessage& message) override {
    messages.push_back(message);
    if (message.buttons == TMessage::TButtons::OkCancel) return onOkCancel();
    if (message.buttons == TMessage::TButtons::YesNo) return questionAnswer;
    return true;
  }
  TFileChoice ChooseImageFile(const std::optional<std::string>& directory) override {
    dialogOpenedIn.push_back(directory);
    return chooseFile();
  }
  void StartTimer(TTimer timer) override { timers.insert(timer); }
  void StopTimer(TTimer timer) override { timers.erase(timer); }
  void PaintNow() override { ++paints; }
  void AppendLog(std::string_view line) override { log.emplace_back(line); }
  void ShowLog() override { ++logShown; }
  void ShowHelp(THelpEntry entry) override { help.push_back(entry); }
  void ShowAbout() override { ++aboutShown; }
  void Close() override {
    if (m_Controller != nullptr && m_Controller->CloseQuery()) {
      m_Controller->Closing();
      closed = true;
    }
  }

  // Typing into an edit box or device box.
  void Type(TControl control, const std::string& text) { m_Texts[Index(control)] = text; }
  const std::string& ShownText(TControl control) const { return m_Texts[Index(control)]; }
  const std::string& ToolTip(TControl control) const { return m_ToolTips[Index(control)]; }
  bool Visible(TControl control) const { return m_Visible[Index(control)]; }
  bool Running(TTimer timer) const { return timers.count(timer) != 0; }
  // The message boxes of one kind of buttons, in order.
  std::vector<TMessage> Messages(TMessage::TButtons buttons) const {
    std::vector<TMessage> found;
    for (const TMessage& m : messages) {
      if (m.buttons == buttons) found.push_back(m);
    }
    return found;
  }

  std::optional<TWizardPage> page;  // nothing until the controller shows another page
  std::vector<TWizardPage> pages;
  std::map<TControl, std::pair<int, int>> bars;  // position, maximum
  std::map<TControl, std::vector<TDeviceChoice>> devices;
  bool deviceListOpen = false;
  std::map<TMenuItem, TMenuState> menu;
  std::vector<TMessage> messages;
  std::function<bool()> onOkCancel = [] { return true; };
  bool questionAnswer = false;
  std::vector<std::optional<std::string>> dialogOpenedIn;
  std::function<TFileChoice()> chooseFile = [] { return TFileChoice{}; };
  std::set<TTimer> timers;
  int paints = 0;
  std::vector<std::string> log;
  int logShown = 0;
  std::vector<THelpEntry> help;
  int aboutShown = 0;
  bool closed = false;

 private:
  static size_t Index(TControl control) { return static_cast<size_t>(control); }

  static constexpr size_t kControls = static_cast<size_t>(TControl::None);
  std::array<std::string, kControls> m_Texts;
  std::array<std::string, kControls> m_ToolTips;
  std::array<bool, kControls> m_Visible{};
  std::array<bool, kControls> m_Checked{};
  TWizardController* m_Controller = nullptr;
};

// A controller over a fake view and a store in memory, with the face's loop: the queued
// publish steps run, and the running timers tick, as often as the test waits.
class TWizardHarness {
 public:
  explicit TWizardHarness(
      const TStartOptions& options = {},
      std::shared_ptr<TMemoryStore::TValues> values = std::make_shared<TMemoryStore::TValues>())
      : stored(std::move(values)),
        controller(view, dispatcher, options, std::make_unique<TMemoryStore>(stored)) {
    view.Attach(&controller);
    controller.Start();
  }
  ~TWizardHarness() { view.Attach(nullptr); }

  // Runs the loop until `done` holds (true) or `ms` have passed (false). Every running timer
  // ticks once a round.
  bool RunUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      dispatcher.RunFor(5);
      for (TTimer timer : {TTimer::Timer1, TTimer::LogDrain, TTimer::PortPoll}) {
        if (view.Running(timer)) controller.Tick(timer);
      }
    }
    return true;
  }
  bool RunToSessionEnd(int ms = 10000) {
    return RunUntil([this] { return controller.Session() == nullptr; }, ms);
  }

  // Welcome -> port -> disconnect -> start, for a file that passes the welcome checks.
  void StartDownloadOf(const std::string& file) {
    view.Type(TControl::FilenameEdit, file);
    controller.Command(TCommand::WelcomeNext);
    controller.Command(TCommand::PortNext);
    controller.Command(TCommand::StartDownload);
  }

  const TMemoryStore::TValues::mapped_type* Stored(const std::string& name) const {
    const auto it = stored->find(name);
    return it == stored->end() ? nullptr : &it->second;
  }
  std::string StoredString(const std::string& name) const {
    const auto* value = Stored(name);
    return value != nullptr && std::holds_alternative<std::string>(*value)
               ? std::get<std::string>(*value)
               : "<none>";
  }

  std::shared_ptr<TMemoryStore::TValues> stored;
  TQueueDispatcher dispatcher;
  TFakeView view;
  TWizardController controller;
};

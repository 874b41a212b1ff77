#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>
#include <string>

#include "app/session_bindings.h"
#include "settings/settings_store.h"
#include "wizard/controller.h"
#include "wizard/form.h"
#include "wizard/start_options.h"
#include "wizard/view.h"

class QAction;
class QButtonGroup;
class QFileDialog;
class QTimer;
class TAboutBox;
class THelpWindow;
class TLog;
class TMessageBoxes;

// The main window drawn with Qt: the controls, menu, status bar and timers of MainFormDesc(),
// each click, key and tick forwarded to the wizard's controller, which decides everything.
class TMainForm final : public QMainWindow, public TWizardView {
  Q_OBJECT

 public:
  // A file in `options` replaces the stored file name; nothing starts by itself. The
  // settings live in `store` (the platform's own unless a test gives one).
  explicit TMainForm(TMessageBoxes& boxes, const TStartOptions& options = {},
                     QWidget* parent = nullptr,
                     std::unique_ptr<TSettingsStore> store = OpenSettingsStore());
  ~TMainForm() override;

  // The other forms, created after this one.
  void SetForms(TAboutBox* aboutBox, TLog* log);

  TWizardController& Controller() { return *m_Controller; }
  const TBrevant* Session() const { return m_Controller->Session(); }
  std::string FileName() const { return m_Controller->FileName(); }
  void SetFileName(const std::string& name) { m_Controller->SetFileName(name); }
  QWidget* Control(TControl id) const { return m_Controls[static_cast<size_t>(id)]; }
  QAction* MenuItem(TMenuItem id) const { return m_MenuItems[static_cast<size_t>(id)]; }

  // TWizardView
  void ShowPage(TWizardPage page) override;
  void SetText(TControl control, const std::string& text) override;
  std::string Text(TControl control) const override;
  void SetTextKeepingEnd(TControl control, const std::string& head,
                         const std::string& tail) override;
  void SetToolTip(TControl control, const std::string& text) override;
  void SetVisible(TControl control, bool visible) override;
  void SetChecked(TControl control, bool checked) override;
  bool Checked(TControl control) const override;
  void SetBar(TControl bar, int position, int maximum) override;
  void SetDevices(TControl box, const std::vector<TDeviceChoice>& devices) override;
  bool DeviceListOpen() const override;
  void SetMenuItem(TMenuItem item, bool visible, bool enabled) override;
  void SetMenuCaption(TMenuItem item, const std::string& caption) override;
  bool ShowMessage(const TMessage& message) override;
  TFileChoice ChooseImageFile(const std::optional<std::string>& directory) override;
  void StartTimer(TTimer timer) override;
  void StopTimer(TTimer timer) override;
  void PaintNow() override;
  void AppendLog(std::string_view line) override;
  void ShowLog() override;
  void ShowHelp(THelpEntry entry) override;
  void ShowAbout() override;
  void Close() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControl(const TControlDesc& desc);
  void BuildMenu();
  void FitHeight(const TControlDesc& desc);
  // Runs `fn` on the controller once it exists: a control may signal while it is built.
  template <typename F>
  void Forward(F fn) {
    if (m_Controller) fn(*m_Controller);
  }

  TMessageBoxes& m_Boxes;
  TQtDispatcher m_Dispatcher;

  std::array<QWidget*, static_cast<size_t>(TControl::None)> m_Controls{};
  std::array<QAction*, static_cast<size_t>(TMenuItem::HelpAboutItem) + 1> m_MenuItems{};
  std::array<QTimer*, 3> m_Timers{};
  QButtonGroup* m_PortItems = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  TAboutBox* m_AboutBox = nullptr;
  TLog* m_Log = nullptr;
  THelpWindow* m_Help = nullptr;

  std::unique_ptr<TWizardController> m_Controller;
};

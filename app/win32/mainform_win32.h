#pragma once

#include <windows.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/dispatcher_win32.h"
#include "wizard/controller.h"
#include "wizard/form.h"
#include "wizard/start_options.h"
#include "wizard/view.h"

class TWin32AboutBox;
class TWin32HelpWindow;
class TWin32LogForm;

// The main window drawn with Windows' own controls: the controls, menu, status bar and
// timers of MainFormDesc(), at the screen's scale, each click, key and tick forwarded to the
// wizard's controller, which decides everything.
//
// Control ids are kControlIdBase + the TControl, menu item ids kMenuIdBase + the TMenuItem,
// so that a program that drives the window finds them by the form's description.
class TWin32MainForm final : public TWizardView {
 public:
  static constexpr int kControlIdBase = 1000;
  static constexpr int kMenuIdBase = 2000;
  static constexpr const wchar_t* kClassName = L"BrevantMainForm";

  TWin32MainForm(HINSTANCE instance, const TStartOptions& options);
  ~TWin32MainForm() override;
  TWin32MainForm(const TWin32MainForm&) = delete;
  TWin32MainForm& operator=(const TWin32MainForm&) = delete;

  // Shows the window and runs the message loop until it closes; the program's exit code.
  int Run(int show);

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

 private:
  template <typename T>
  friend LRESULT CALLBACK FormWindowProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void BuildControl(const TControlDesc& desc);
  void BuildMenu();
  void RebuildPopup(TMenuItem menu);
  // Fonts, places and sizes for the screen's scale: at start and when the window moves to a
  // screen of another scale.
  void Layout();
  void MakeFonts();
  void FitHeight(const TControlDesc& desc);
  void LayoutStatusParts();

  bool PreTranslate(MSG& msg);
  void PressDefault();
  bool PressAccelerator(wchar_t letter);
  void MoveFocus(bool back);
  void MoveRadio(HWND from, int step);

  void OnCommand(int id, int code, HWND control);
  void OnMenuSelect(int id, UINT flags, HMENU menu);
  void OnButtonFocus(TControl button, bool focused);
  void DrawLabel(const DRAWITEMSTRUCT& item);
  void DrawDeviceItem(const DRAWITEMSTRUCT& item);
  HBRUSH ControlColour(HDC dc, HWND control);
  void OnClose();

  HWND Control(TControl id) const { return m_Controls[static_cast<std::size_t>(id)]; }
  TControl ControlOf(HWND window) const;
  HFONT FontOf(const TControlDesc& desc) const;
  // The window that holds the control in Win32 (a page or the form), and where, in form
  // pixels, the control's parent lies in it: group boxes hold nothing in Win32.
  HWND HolderOf(const TControlDesc& desc, int* dx, int* dy) const;
  template <typename F>
  void Forward(F fn) {
    if (m_Controller) fn(*m_Controller);
  }

  HINSTANCE m_Instance;
  HWND m_Window = nullptr;
  HWND m_ToolTip = nullptr;
  UINT m_Dpi = 96;
  TWin32Dispatcher m_Dispatcher;
  TStartOptions m_Options;

  std::array<HWND, static_cast<std::size_t>(TControl::None)> m_Controls{};
  std::map<HWND, TControl> m_ControlOfWindow;
  TWizardPage m_Page = TWizardPage::Welcome;
  HWND m_LastFocus = nullptr;    // where the focus goes back to when the window is active again
  bool m_SettingDevice = false;  // a device box's text changes by SetText, not by typing
  std::map<TControl, std::vector<TDeviceChoice>> m_Devices;
  std::map<TControl, std::string> m_ToolTips;

  struct TMenuState {
    bool visible = true;
    bool enabled = true;
    std::string caption;
  };
  std::vector<TMenuState> m_Menu;
  std::map<TMenuItem, HMENU> m_Popups;
  HMENU m_MenuBar = nullptr;

  HFONT m_FormFont = nullptr;
  HFONT m_NarrowFont = nullptr;
  std::map<int, HFONT> m_TitleFonts;
  HBRUSH m_White = nullptr;
  HBITMAP m_Banner = nullptr;
  std::string m_TimeLeft;

  std::unique_ptr<TWin32LogForm> m_Log;
  std::unique_ptr<TWin32HelpWindow> m_Help;
  std::unique_ptr<TWizardController> m_Controller;
};

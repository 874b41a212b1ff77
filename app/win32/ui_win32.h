#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "wizard/form.h"

// What every form of the Windows window shares: the form's pixels on the screen, fonts,
// texts, a container window for controls, modal showing.

// Texts are UTF-8 inside the program, UTF-16 at the Windows API.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
std::wstring WindowTextOf(HWND window);

// The form's pixels at the screen's scale (96 dots per inch is 100 %).
inline int Scale(int value, UINT dpi) {
  return MulDiv(value, static_cast<int>(dpi), 96);
}
// A rectangle of the form, moved by (dx, dy) form pixels, on the screen: edges are scaled, so
// that controls that touch in the form touch on the screen.
RECT ScaleRect(const TRect& r, UINT dpi, int dx = 0, int dy = 0);
void PlaceWindow(HWND window, const RECT& r);
UINT WindowDpi(HWND window);

// A font of the forms: the dialog font of Windows ("MS Shell Dlg 2", Tahoma), or fixed pitch
// ("Courier New"), at 8 points or `pixels` high at 100 %; `width` narrows it (0: as drawn).
struct TFontChoice {
  int pixels = 0;
  bool bold = false;
  bool italic = false;
  bool fixed = false;
  int width = 0;
};
HFONT CreateUiFont(UINT dpi, const TFontChoice& choice);
// The form's sans at 8 points, or a title's size.
inline HFONT CreateFormFont(UINT dpi, int pixels = 0, bool bold = false, int width = 0) {
  return CreateUiFont(dpi, {.pixels = pixels, .bold = bold, .width = width});
}
int FontHeight(HWND window, HFONT font);
int TextWidth(HDC dc, std::wstring_view text);

// '&' marks the letter that Alt takes; "&&" is a plain '&'. 0 when there is none.
wchar_t AcceleratorOf(std::string_view caption);

// A plain container of controls (a wizard page, a panel): it forwards what its controls
// report (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, colours) to the form that holds it, and Tab
// walks into it.
// A panel with `bevel` has a raised inner and a lowered outer edge.
HWND CreatePanel(HWND parent, int id, COLORREF background, bool bevel = false);

void RegisterFormClasses(HINSTANCE instance);

// A file dialog over `owner`: the name chosen, nothing on Cancel. `filter` is Windows' list of
// "name\0patterns\0" pairs; `proposed` the name it offers, `suffix` the one it adds to a
// name typed without one. An open dialog leaves the process in the folder it was left in.
struct TFileDialog {
  bool save = false;
  std::wstring title{};  // empty: Windows' own ("Open", "Save As")
  std::wstring filter{};
  std::wstring directory{};
  std::wstring proposed{};
  std::wstring suffix{};
};
std::optional<std::wstring> AskFileName(HWND owner, const TFileDialog& dialog);

// The window procedure of a form class T, which hands itself to CreateWindowEx as the
// creation parameter: T::Handle gets the messages once CreateWindowEx has returned (the
// form's m_Window is set); until then the defaults.
template <typename T>
LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr || form->m_Window != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return form->Handle(message, wParam, lParam);
}

// Shows `window` modally over `owner` until it is destroyed; the owner takes no input
// meanwhile.
void RunModal(HWND window, HWND owner);

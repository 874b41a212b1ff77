/*
 * Converts text between UTF-8 and UTF-16, scales form pixels to the screen's DPI, builds fonts,
 * finds accelerator letters, and runs the common file dialogs and modal windows that the Win32
 * forms share. It also registers the panel window class. RegisterFormClasses must run before
 * CreatePanel, because CreatePanel creates windows of that class. A panel keeps its background
 * colour and bevel flag in its extra window bytes. PanelProc reads them to paint, and it forwards
 * control notifications to the top-level form.
 */
#include "app/win32/ui_win32.h"

#include <commdlg.h>

#include <algorithm>
#include <cctype>

#include "platform/win32/utf16_win32.h"

namespace {

const wchar_t kPanelClass[] = L"BrevantPanel";

// The panel's window bytes: its background colour, then whether it has a bevel.
constexpr int kPanelBackground = 0;
constexpr int kPanelBevel = sizeof(LONG_PTR);

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      // The form decides for all its controls, wherever they sit.
      return SendMessageW(GetAncestor(window, GA_ROOT), message, wParam, lParam);
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(window, &r);
      const auto colour = static_cast<COLORREF>(GetWindowLongPtrW(window, kPanelBackground));
      // A new brush is made for each erase and deleted straight away, so no GDI object lives as
      // long as the panel. Returning 1 tells Windows the background is done.
      const HBRUSH brush = CreateSolidBrush(colour);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      DeleteObject(brush);
      if (GetWindowLongPtrW(window, kPanelBevel) != 0) {
        DrawEdge(reinterpret_cast<HDC>(wParam), &r, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
      }
      return 1;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

std::wstring Wide(std::string_view text) {
  return WideFromUtf8(text);
}

std::string Narrow(std::wstring_view text) {
  return Utf8FromWide(text);
}

std::wstring WindowTextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  // The terminator is dropped. A failed read (got 0) gives an empty string.
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

RECT ScaleRect(const TRect& r, UINT dpi, int dx, int dy) {
  // Each edge is scaled, not the width. At 144 dpi, a control ending at x 15 and its neighbour
  // starting at 15 both land on 23, so no gap opens between them.
  return {Scale(r.x + dx, dpi), Scale(r.y + dy, dpi), Scale(r.x + dx + r.width, dpi),
          Scale(r.y + dy + r.height, dpi)};
}

void PlaceWindow(HWND window, const RECT& r) {
  SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT WindowDpi(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  // GetDpiForWindow gives 0 for an invalid window, so 100 % is assumed then.
  return dpi != 0 ? dpi : 96;
}

HFONT CreateUiFont(UINT dpi, const TFontChoice& choice) {
  LOGFONTW font{};
  // A size in pixels is the character's height, as the form gives it.
  font.lfHeight =
      choice.pixels > 0 ? -Scale(choice.pixels, dpi) : -MulDiv(8, static_cast<int>(dpi), 72);
  font.lfWidth = choice.width;
  font.lfWeight = choice.bold ? FW_BOLD : FW_NORMAL;
  font.lfItalic = choice.italic ? TRUE : FALSE;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  font.lfPitchAndFamily = choice.fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS;
  wcscpy_s(font.lfFaceName, choice.fixed ? L"Courier New" : L"MS Shell Dlg 2");
  return CreateFontIndirectW(&font);
}

int FontHeight(HWND window, HFONT font) {
  const HDC dc = GetDC(window);
  // The font must be selected to be measured, and the old one is put back before the DC is
  // released.
  const HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return metrics.tmHeight;
}

int TextWidth(HDC dc, std::wstring_view text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  return size.cx;
}

wchar_t AcceleratorOf(std::string_view caption) {
  // "&&&x" skips the pair at 0 and 1, then finds '&' at 2 and returns 'x'. A '&' as the last
  // character is ignored.
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(caption[i + 1])));
  }
  return 0;
}

HWND CreatePanel(HWND parent, int id, COLORREF background, bool bevel) {
  // The panel starts hidden at size 0 × 0, so the caller has to place and show it. The id travels
  // through the HMENU argument, as Windows requires for child windows.
  const HWND panel = CreateWindowExW(
      WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(panel, kPanelBackground, static_cast<LONG_PTR>(background));
  SetWindowLongPtrW(panel, kPanelBevel, bevel ? 1 : 0);
  return panel;
}

void RegisterFormClasses(HINSTANCE instance) {
  WNDCLASSEXW panel{};
  panel.cbSize = sizeof panel;
  panel.lpfnWndProc = PanelProc;
  panel.hInstance = instance;
  panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The two slots, at offsets kPanelBackground and kPanelBevel, must fit in this size. A new slot
  // needs more bytes.
  panel.cbWndExtra = 2 * sizeof(LONG_PTR);
  panel.lpszClassName = kPanelClass;
  RegisterClassExW(&panel);
}

std::optional<std::wstring> AskFileName(HWND owner, const TFileDialog& ask) {
  // The rest of the buffer stays zero, so the proposed name is terminated. c_str() later cuts the
  // result at the dialog's first null.
  std::wstring file(32768, L'\0');
  std::copy(ask.proposed.begin(), ask.proposed.end(), file.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = ask.filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrTitle = ask.title.empty() ? nullptr : ask.title.c_str();
  dialog.lpstrInitialDir = ask.directory.empty() ? nullptr : ask.directory.c_str();
  dialog.lpstrDefExt = ask.suffix.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  // An existing file is replaced without a question; the save leaves the folder as it was.
  if (ask.save) dialog.Flags |= OFN_NOCHANGEDIR;
  const BOOL chosen = ask.save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  if (!chosen) return std::nullopt;
  return std::wstring(file.c_str());
}

void RunModal(HWND window, HWND owner) {
  EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  MSG msg;
  // The loop ends when the modal window is destroyed. IsDialogMessageW gives it Tab and Enter
  // handling.
  while (IsWindow(window)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The program ends: the main loop sees the request too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner was disabled while the modal window closed, so it is enabled and then made active
  // again explicitly.
  EnableWindow(owner, TRUE);
  SetActiveWindow(owner);
}

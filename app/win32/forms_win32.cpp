/*
 * Builds three plain Win32 windows from the shared form descriptions: a modal About box, a log
 * window that keeps a bounded list of lines and can save them, and a help window with a search
 * field, a topic list and a text pane it draws itself. Each window procedure finds its C++ object
 * through the creation parameter of CreateWindowExW, which FormOf stores in GWLP_USERDATA on
 * WM_NCCREATE and reads back on every later message. Sizes from the descriptions are scaled by the
 * window's DPI. LayoutText turns help topics into positioned pieces and cell frames, and WM_PAINT
 * draws them shifted by the scroll position.
 */
#include "app/win32/forms_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>

#include "app/win32/ui_win32.h"
#include "packaging/windows/resource_ids.h"
#include "wizard/forms.h"

namespace {

const wchar_t* const kAboutClass = TWin32AboutBox::kClassName;
const wchar_t* const kLogClass = TWin32LogForm::kClassName;
const wchar_t* const kHelpClass = TWin32HelpWindow::kClassName;
// The help text pane has a window class of its own, so that its messages reach TextProc.
const wchar_t kHelpTextClass[] = L"BrevantHelpText";
// The blue of links in Windows' own help and dialogs.
constexpr COLORREF kLinkColour = RGB(0, 102, 204);

// A message that arrives before WM_NCCREATE finds nothing stored yet and returns null, so callers
// must allow for a null form.
template <typename T>
T* FormOf(HWND window, UINT message, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A name that is already registered keeps its first registration. A negative background registers
// no brush, so the window paints its own background. Otherwise the class brush is the system
// colour index plus one, the Win32 convention for class backgrounds.
void Register(HINSTANCE instance, const wchar_t* name, WNDPROC proc, int background) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(instance, name, &wc)) return;
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(BREVANT_ICON_ID));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = background >= 0 ? reinterpret_cast<HBRUSH>(background + 1) : nullptr;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// Children start at zero size; PlaceWindow or a Layout call gives them their rectangles
// afterwards. The id is passed as the HMENU, which is how WM_COMMAND and GetDlgItem identify the
// control.
HWND Child(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style, int id,
           DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                         0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// The outer size of a window of this style whose client area is `width` x `height`.
SIZE OuterSize(int width, int height, DWORD style, DWORD exStyle, UINT dpi) {
  // AdjustWindowRectExForDpi grows the rectangle by the caption and frame at this DPI, so the
  // client area, not the outer frame, gets the size asked for.
  RECT r{0, 0, width, height};
  AdjustWindowRectExForDpi(&r, style, FALSE, exStyle, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

// A zero from GetDpiForSystem is replaced by 96, the unscaled DPI.
UINT SystemDpi() {
  const UINT dpi = GetDpiForSystem();
  return dpi != 0 ? dpi : 96;
}

}  // namespace

// --- the About box ---

TWin32AboutBox::TWin32AboutBox(HINSTANCE instance, HWND owner) : m_Owner(owner) {
  // The box is laid out at the owner's DPI, so it matches the window it is opened from.
  Register(instance, kAboutClass, WindowProc, COLOR_BTNFACE);
  const TAboutBoxDesc& desc = AboutBoxDesc();
  const UINT dpi = WindowDpi(owner);
  constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  constexpr DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  const SIZE size =
      OuterSize(Scale(desc.clientWidth, dpi), Scale(desc.clientHeight, dpi), style, exStyle, dpi);
  // Centred on the screen.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  // Passing `this` as the creation parameter lets WindowProc find the box from WM_NCCREATE on.
  m_Window = CreateWindowExW(exStyle, kAboutClass, Wide(desc.caption).c_str(), style, x, y, size.cx,
                             size.cy, owner, nullptr, instance, this);
  m_Font = CreateFormFont(dpi);
  m_ProductFont = CreateFormFont(dpi, desc.productNamePixels);
  // The white brush is made before the panel and labels exist; WM_CTLCOLORSTATIC hands it to them
  // once they are created.
  m_White = CreateSolidBrush(RGB(255, 255, 255));

  const HWND panel = CreatePanel(m_Window, kPanelId, RGB(255, 255, 255), true);
  PlaceWindow(panel, ScaleRect(desc.panel, dpi));
  ShowWindow(panel, SW_SHOW);
  const struct {
    int id;
    std::wstring text;
    TRect rect;
    HFONT font;
  } labels[] = {
      {kProductNameId, Wide(desc.productName), desc.productNameRect, m_ProductFont},
      {kVersionId, Wide(AboutVersionText()), desc.versionRect, m_Font},
  };
  for (const auto& label : labels) {
    const HWND window =
        Child(panel, WC_STATICW, label.text, SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, label.id);
    PlaceWindow(window, ScaleRect(label.rect, dpi));
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(label.font), FALSE);
  }
  // The icon is loaded at the scaled size, so it fills the scaled icon rectangle.
  const int iconSize = Scale(desc.icon.width, dpi);
  m_Icon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(BREVANT_ICON_ID), IMAGE_ICON, iconSize, iconSize, 0));
  const HWND icon = Child(panel, WC_STATICW, L"", SS_ICON | SS_CENTERIMAGE, kIconId);
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(m_Icon), 0);
  PlaceWindow(icon, ScaleRect(desc.icon, dpi));

  const HWND ok =
      Child(m_Window, WC_BUTTONW, Wide(desc.okCaption), BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK);
  PlaceWindow(ok, ScaleRect(desc.okRect, dpi));
  SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
}

// The window is destroyed here only if it still exists: closing the box already destroyed it in
// WindowProc. The GDI objects and the icon are always released.
TWin32AboutBox::~TWin32AboutBox() {
  if (IsWindow(m_Window)) DestroyWindow(m_Window);
  DeleteObject(m_Font);
  DeleteObject(m_ProductFont);
  DeleteObject(m_White);
  if (m_Icon != nullptr) DestroyIcon(m_Icon);
}

// Focus goes to OK first, so the default button is the one that takes the first key press.
void TWin32AboutBox::Run() {
  SetFocus(GetDlgItem(m_Window, IDOK));
  RunModal(m_Window, m_Owner);
}

LRESULT CALLBACK TWin32AboutBox::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* box = FormOf<TWin32AboutBox>(window, message, lParam);
  switch (message) {
    // OK is reported as the default button, so Enter in the box acts as OK.
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_COMMAND:
      // Only OK and Cancel close the box; any other command falls through to DefWindowProcW.
      if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) break;
      [[fallthrough]];
    case WM_CLOSE:
      // The owner takes input again before this goes, so that it becomes the active window.
      if (box != nullptr) EnableWindow(box->m_Owner, TRUE);
      DestroyWindow(window);
      return 0;
    case WM_CTLCOLORSTATIC:
      // The static children on the panel draw on white. box is null only for messages before
      // WM_NCCREATE.
      if (box != nullptr) {
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(box->m_White);
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// --- the log ---

TWin32LogForm::TWin32LogForm(HINSTANCE instance) {
  Register(instance, kLogClass, FormWindowProc<TWin32LogForm>, COLOR_BTNFACE);
  const TLogFormDesc& desc = LogFormDesc();
  // The system DPI is only used to size the window before it exists. The DPI is then replaced by
  // the window's own, and the font uses that.
  m_Dpi = SystemDpi();
  constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const SIZE size =
      OuterSize(Scale(desc.clientWidth, m_Dpi), Scale(desc.clientHeight, m_Dpi), style, 0, m_Dpi);
  m_Window =
      CreateWindowExW(0, kLogClass, Wide(desc.caption).c_str(), style, Scale(desc.left, m_Dpi),
                      Scale(desc.top, m_Dpi), size.cx, size.cy, nullptr, nullptr, instance, this);
  m_Dpi = WindowDpi(m_Window);
  m_Font = CreateUiFont(m_Dpi, {.pixels = desc.memoFontPixels, .fixed = true});
  // The button's caption is the tip text, but DrawSaveButton draws only the glyph, so the caption
  // is never shown.
  m_Button = Child(m_Window, WC_BUTTONW, Wide(desc.saveButtonTip), BS_OWNERDRAW | WS_TABSTOP,
                   kSaveButtonId);
  // Long lines wrap: a reason with a long device name is read without scrolling sideways.
  m_Memo = Child(m_Window, WC_EDITW, L"",
                 ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, kMemoId,
                 WS_EX_CLIENTEDGE);
  // A limit of 0 lifts the edit control's default text limit, so a long log is not cut short.
  SendMessageW(m_Memo, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(m_Memo, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
  m_ToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_Window,
                              nullptr, instance, nullptr);
  const std::wstring tip = Wide(desc.saveButtonTip);
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // With TTF_IDISHWND, uId is the button's handle. TTF_SUBCLASS makes the tooltip watch that
  // button's mouse messages by itself.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = m_Window;
  ti.uId = reinterpret_cast<UINT_PTR>(m_Button);
  ti.lpszText = const_cast<wchar_t*>(tip.c_str());
  SendMessageW(m_ToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  // The memo starts with one empty line.
  m_Lines.emplace_back();
  Layout();
}

TWin32LogForm::~TWin32LogForm() {
  if (IsWindow(m_Window)) DestroyWindow(m_Window);
  DeleteObject(m_Font);
}

void TWin32LogForm::Layout() {
  const TLogFormDesc& desc = LogFormDesc();
  RECT client;
  GetClientRect(m_Window, &client);
  PlaceWindow(m_Button, ScaleRect(desc.saveButton, m_Dpi));
  // The text takes the window's width and what is left of its height.
  const int top = Scale(desc.memo.y, m_Dpi);
  // The max keeps the bottom at or below the top, so a very short window gives the memo zero
  // height rather than a negative one.
  PlaceWindow(m_Memo, {0, top, client.right, std::max<int>(top, client.bottom)});
}

// Example: "a\nb\n" gives three lines: "a", "b" and an empty one, because the text after the last
// break is appended as well.
void TWin32LogForm::AppendLine(std::string_view text) {
  // A line break inside a log line starts a line of its own, on the screen and in the file.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    AppendOneLine(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// m_Lines mirrors the memo line for line. The memo starts with the constructor's empty line, and
// each new line is added as CRLF plus its text, so memo line k is m_Lines[k]. Once more than
// desc.memoLines are held, the oldest line leaves both.
void TWin32LogForm::AppendOneLine(std::string_view line) {
  const TLogFormDesc& desc = LogFormDesc();
  m_Lines.emplace_back(line);
  // The view stays where the reader has scrolled it, unless it was at the end.
  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_ALL;
  // The view counts as at the end when there is no vertical scroll information, or when the last
  // page reaches nMax. Example: nMax 99, nPage 20 and nPos 80 give 100 > 99, which is at the end.
  const bool atEnd = !GetScrollInfo(m_Memo, SB_VERT, &scroll) ||
                     scroll.nPos + static_cast<int>(scroll.nPage) > scroll.nMax;
  const auto firstVisible = SendMessageW(m_Memo, EM_GETFIRSTVISIBLELINE, 0, 0);
  // Redraw stays off while lines are removed and added, so the intermediate states are not
  // painted.
  SendMessageW(m_Memo, WM_SETREDRAW, FALSE, 0);
  if (static_cast<int>(m_Lines.size()) > desc.memoLines) {
    m_Lines.pop_front();
    const auto second = SendMessageW(m_Memo, EM_LINEINDEX, 1, 0);
    SendMessageW(m_Memo, EM_SETSEL, 0, second);
    SendMessageW(m_Memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  const int length = GetWindowTextLengthW(m_Memo);
  // An empty selection at the end makes EM_REPLACESEL append.
  SendMessageW(m_Memo, EM_SETSEL, length, length);
  const std::wstring text = L"\r\n" + Wide(line);
  SendMessageW(m_Memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // A reader who had scrolled up gets back the first visible line index the view had before the
  // change.
  if (!atEnd) {
    const auto now = SendMessageW(m_Memo, EM_GETFIRSTVISIBLELINE, 0, 0);
    SendMessageW(m_Memo, EM_LINESCROLL, 0, firstVisible - now);
  }
  SendMessageW(m_Memo, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(m_Memo, nullptr, TRUE);
}

// A minimized log is restored; a hidden one is simply shown.
void TWin32LogForm::Show() {
  ShowWindow(m_Window, IsIconic(m_Window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(m_Window);
}

void TWin32LogForm::Save() {
  const TLogFormDesc& desc = LogFormDesc();
  // The common file dialogs take the filter as name and pattern pairs, each ending in a null, with
  // an extra null at the end. The explicit L'\0' characters are kept inside the std::wstring.
  const std::wstring filter =
      Wide(desc.saveFilterName) + L'\0' + Wide(desc.saveFilterGlob) + L'\0' + L'\0';
  const std::optional<std::wstring> file =
      AskFileName(m_Window, {.save = true,
                             .title = Wide(desc.saveTitle),
                             .filter = filter,
                             .proposed = Wide(desc.saveFileName),
                             .suffix = Wide(desc.saveSuffix)});
  if (!file) return;
  // SaveLogLines returns error text, and an empty string means success. The lines saved are those
  // m_Lines holds, including the leading empty line until it has been dropped.
  const std::string error =
      SaveLogLines(Narrow(*file), std::vector<std::string>(m_Lines.begin(), m_Lines.end()));
  if (!error.empty()) {
    MessageBoxW(m_Window, Wide(error).c_str(), Wide(desc.saveErrorCaption).c_str(),
                MB_OK | MB_ICONERROR);
  }
}

// A flat button with the disk glyph; raised while pressed or focused.
void TWin32LogForm::DrawSaveButton(const DRAWITEMSTRUCT& item) {
  RECT r = item.rcItem;
  FillRect(item.hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  if (pressed) {
    DrawEdge(item.hDC, &r, BDR_SUNKENOUTER, BF_RECT);
  } else if ((item.itemState & ODS_FOCUS) != 0) {
    DrawEdge(item.hDC, &r, BDR_RAISEDINNER, BF_RECT);
  }
  const bool enabled = (item.itemState & ODS_DISABLED) == 0;
  const int size = Scale(kGlyphSize, m_Dpi);
  // The glyph is centred, and moved one pixel right and down while the button is pressed, so it
  // looks pushed in.
  const int left = (r.left + r.right - size) / 2 + (pressed ? 1 : 0);
  const int top = (r.top + r.bottom - size) / 2 + (pressed ? 1 : 0);
  for (const TGlyphRect& part : SaveGlyphRects()) {
    const uint32_t rgb = enabled ? part.colour : part.disabledColour;
    // Colours are stored as 0xRRGGBB and unpacked into RGB; a brush is made and deleted for each
    // rectangle.
    const HBRUSH brush = CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    RECT glyph = ScaleRect(part.rect, m_Dpi);
    OffsetRect(&glyph, left, top);
    FillRect(item.hDC, &glyph, brush);
    DeleteObject(brush);
  }
}

LRESULT TWin32LogForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Only a click on the save button acts; every WM_COMMAND is answered with 0.
      if (LOWORD(wParam) == kSaveButtonId && HIWORD(wParam) == BN_CLICKED) Save();
      return 0;
    case WM_DRAWITEM:
      DrawSaveButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      // TRUE reports that the item was drawn.
      return TRUE;
    case WM_CTLCOLORSTATIC:
      // The read-only text stands on white, as text to read does.
      if (reinterpret_cast<HWND>(lParam) == m_Memo) {
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_DPICHANGED: {
      // The new DPI is in HIWORD(wParam). The memo font is rebuilt for it, and the window takes
      // the suggested rectangle that lParam points to.
      m_Dpi = HIWORD(wParam);
      DeleteObject(m_Font);
      m_Font = CreateUiFont(m_Dpi, {.pixels = LogFormDesc().memoFontPixels, .fixed = true});
      SendMessageW(m_Memo, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), TRUE);
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(m_Window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // Only the main window ends the program.
      ShowWindow(m_Window, SW_HIDE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_Window, message, wParam, lParam);
}

// --- the help ---

TWin32HelpWindow::TWin32HelpWindow(HINSTANCE instance, HWND owner) {
  // The text pane's class has no background brush (-1), because HandleText fills the whole pane on
  // WM_PAINT.
  Register(instance, kHelpClass, FormWindowProc<TWin32HelpWindow>, COLOR_BTNFACE);
  Register(instance, kHelpTextClass, TextProc, -1);
  const THelpWindowDesc& desc = HelpWindowDesc();
  m_Dpi = WindowDpi(owner);
  constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const SIZE size = OuterSize(Scale(desc.clientWidth, m_Dpi), Scale(desc.clientHeight, m_Dpi),
                              style, WS_EX_CONTROLPARENT, m_Dpi);
  m_Window = CreateWindowExW(WS_EX_CONTROLPARENT, kHelpClass, Wide(desc.caption).c_str(), style,
                             CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, owner, nullptr,
                             instance, this);
  m_Font = CreateFormFont(m_Dpi);
  m_Search =
      Child(m_Window, WC_EDITW, L"", ES_AUTOHSCROLL | WS_TABSTOP, kSearchId, WS_EX_CLIENTEDGE);
  SendMessageW(m_Search, EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(Wide(desc.searchCue).c_str()));
  m_Topics =
      Child(m_Window, WC_LISTBOXW, L"", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP,
            kTopicsId, WS_EX_CLIENTEDGE);
  // The pane is created with `this` as well, so TextProc can find the help window from WM_NCCREATE
  // on.
  m_Text = CreateWindowExW(WS_EX_CLIENTEDGE, kHelpTextClass, L"",
                           WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP, 0, 0, 0, 0, m_Window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance, this);
  for (const HWND child : {m_Search, m_Topics}) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_Font), FALSE);
  }
  // FilterTopics runs once with the empty search text before the first layout.
  FilterTopics();
  Layout();
}

TWin32HelpWindow::~TWin32HelpWindow() {
  if (IsWindow(m_Window)) DestroyWindow(m_Window);
  DeleteObject(m_Font);
  // Every font cached by Font is deleted along with the window.
  for (const auto& [key, font] : m_Fonts) DeleteObject(font);
}

// Example: with a client 800 wide, margin 11 and spacing 6 after scaling, inner is 800 - 22 - 6 =
// 772. The list and search field are 772 * 2 / 7 = 220 wide, and the text pane runs from x = 237
// to 789.
void TWin32HelpWindow::Layout() {
  RECT client;
  GetClientRect(m_Window, &client);
  const int margin = Scale(11, m_Dpi);
  const int spacing = Scale(6, m_Dpi);
  // The list of topics takes two parts of the width, the text five.
  const int inner = client.right - 2 * margin - spacing;
  const int left = std::max(0, inner * 2 / 7);
  const int search = FontHeight(m_Search, m_Font) + Scale(8, m_Dpi);
  const int bottom = std::max<int>(margin, client.bottom - margin);
  PlaceWindow(m_Search, {margin, margin, margin + left, margin + search});
  PlaceWindow(m_Topics, {margin, margin + search + spacing, margin + left, bottom});
  PlaceWindow(m_Text, {margin + left + spacing, margin, client.right - margin, bottom});
  LayoutText();
}

// Clearing the search sends EN_CHANGE, and that refilters the list. HowToUse opens its own topic;
// every other entry opens the contents.
void TWin32HelpWindow::Show(THelpEntry entry) {
  SetWindowTextW(m_Search, L"");
  ShowTopic(entry == THelpEntry::HowToUse ? kHelpHowToUseTopic : kHelpContentsTopic);
  ShowWindow(m_Window, IsIconic(m_Window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(m_Window);
  // Only the Search entry moves focus to the search field.
  if (entry == THelpEntry::Search) SetFocus(m_Search);
}

// An unknown anchor returns false and leaves the current topic as it was. A topic that is found is
// laid out again from the top.
bool TWin32HelpWindow::ShowTopic(const std::string& anchor) {
  const THelpTopic* topic = FindHelpTopic(anchor);
  if (topic == nullptr) return false;
  m_Blocks = HelpBlocks(topic->html);
  SetWindowTextW(m_Text, Wide(topic->title).c_str());
  m_Scroll = 0;
  LayoutText();
  return true;
}

void TWin32HelpWindow::FilterTopics() {
  const std::string key = Narrow(WindowTextOf(m_Search));
  SendMessageW(m_Topics, LB_RESETCONTENT, 0, 0);
  const auto topics = HelpTopics();
  const std::vector<std::size_t> found = HelpTopicsFound(key);
  // Each entry's item data keeps its index into HelpTopics(), because positions in the filtered
  // list differ from those indices.
  for (const std::size_t i : found) {
    const auto at = SendMessageW(m_Topics, LB_ADDSTRING, 0,
                                 reinterpret_cast<LPARAM>(Wide(topics[i].title).c_str()));
    SendMessageW(m_Topics, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
  }
  // One topic left: it is the one sought.
  if (found.size() == 1 && key.find_first_not_of(" \t") != std::string::npos) {
    // LB_SETCURSEL does not send LBN_SELCHANGE, so the topic is shown directly.
    SendMessageW(m_Topics, LB_SETCURSEL, 0, 0);
    ShowTopic(topics[found.front()].anchor);
  }
}

// Fonts are cached by style and unscaled size, created at the current m_Dpi, and kept until the
// destructor deletes them.
HFONT TWin32HelpWindow::Font(bool bold, bool italic, bool code, int pixels) {
  const auto key = std::make_tuple(bold, italic, code, pixels);
  const auto it = m_Fonts.find(key);
  if (it != m_Fonts.end()) return it->second;
  const HFONT made =
      CreateUiFont(m_Dpi, {.pixels = pixels, .bold = bold, .italic = italic, .fixed = code});
  m_Fonts[key] = made;
  return made;
}

// Word by word into lines across the width; headings larger, list items indented behind
// their bullet or number, table rows as framed cells side by side.
void TWin32HelpWindow::LayoutText() {
  // Pieces and cell frames are rebuilt on each call, in content coordinates that start at 0.
  // Painting subtracts m_Scroll and LinkAt adds it.
  m_Pieces.clear();
  m_Cells.clear();
  RECT client;
  GetClientRect(m_Text, &client);
  const int pad = Scale(4, m_Dpi);
  // The width is never below 60 scaled units, so even a very narrow pane keeps some text on each
  // line.
  const int width = std::max<int>(Scale(60, m_Dpi), client.right - 2 * pad);
  const HDC dc = GetDC(m_Text);
  const HGDIOBJ old = SelectObject(dc, m_Font);
  // The pixel sizes passed to Font are unscaled; CreateUiFont also receives m_Dpi.
  constexpr int kBody = 11;
  int y = pad;

  // Places the runs of one cell between `left` and `right` from `top`; returns the bottom.
  const auto flow = [&](const std::vector<THelpRun>& runs, int left, int right, int top, int pixels,
                        bool bold) {
    // x is the pen position on the current line, and `line` holds the indices in m_Pieces of that
    // line's pieces.
    int x = left;
    int lineTop = top;
    int lineHeight = 0;
    std::vector<std::size_t> line;  // the pieces of the current line, to align their bottoms
    // Pieces are first placed with top 0. endLine moves each one so its bottom meets the line's
    // bottom, so a larger font on the line does not lift the smaller words. Example: at lineTop
    // 100 with pieces 17 and 13 high, both bottoms end at 117, and the 13-high piece starts at
    // 104.
    const auto endLine = [&] {
      for (std::size_t i : line) {
        RECT& r = m_Pieces[i].rect;
        const int h = r.bottom - r.top;
        r.top = lineTop + lineHeight - h;
        r.bottom = r.top + h;
      }
      line.clear();
      lineTop += lineHeight;
      lineHeight = 0;
      x = left;
    };
    for (const THelpRun& run : runs) {
      const HFONT font = Font(bold || run.bold, run.italic, run.code, pixels);
      SelectObject(dc, font);
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      const std::wstring text = Wide(run.text);
      for (std::size_t start = 0; start < text.size();) {
        // A word with the blank after it.
        std::size_t end = text.find(L' ', start);
        end = end == std::wstring::npos ? text.size() : end + 1;
        std::wstring word = text.substr(start, end - start);
        start = end;
        const std::size_t last = word.find_last_not_of(L' ');
        if (last == std::wstring::npos) {
          // A blank between two runs: none at the start of a line.
          if (x == left) continue;
        } else if (x > left &&
                   x + TextWidth(dc, std::wstring_view(word).substr(0, last + 1)) > right) {
          endLine();
        }
        // Leading blanks are dropped at the start of a line.
        if (x == left) word.erase(0, word.find_first_not_of(L' '));
        const int w = TextWidth(dc, word);
        m_Pieces.push_back({{x, 0, x + w, metrics.tmHeight}, word, font, run.link});
        line.push_back(m_Pieces.size() - 1);
        x += w;
        lineHeight = std::max<int>(lineHeight, metrics.tmHeight);
      }
    }
    // A cell with no text returns `top` unchanged.
    if (!line.empty() || lineHeight > 0) endLine();
    return lineTop;
  };

  // Heading, subheading, paragraph and list blocks take their runs from their first cell, so each
  // must have at least one cell. Only table rows use more than one.
  for (const THelpBlock& block : m_Blocks) {
    switch (block.kind) {
      case THelpBlockKind::Heading:
        y = flow(block.cells.front(), pad, pad + width, y, 17, true) + Scale(8, m_Dpi);
        break;
      case THelpBlockKind::Subheading:
        y += Scale(6, m_Dpi);
        y = flow(block.cells.front(), pad, pad + width, y, 13, true) + Scale(6, m_Dpi);
        break;
      case THelpBlockKind::Paragraph:
        y = flow(block.cells.front(), pad, pad + width, y, kBody, false) + Scale(8, m_Dpi);
        break;
      case THelpBlockKind::Bullet:
      case THelpBlockKind::Numbered: {
        const int indent = pad + Scale(40, m_Dpi);
        const std::wstring mark =
            block.kind == THelpBlockKind::Bullet ? L"\u2022" : std::to_wstring(block.number) + L".";
        const HFONT font = Font(false, false, false, kBody);
        SelectObject(dc, font);
        const int markWidth = TextWidth(dc, mark);
        const int top = y;
        y = flow(block.cells.front(), indent, pad + width, y, kBody, false) + Scale(2, m_Dpi);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        // The bullet or number ends 6 scaled units left of the item's indent, and is drawn in the
        // body font at the item's top.
        const int markLeft = indent - Scale(6, m_Dpi) - markWidth;
        m_Pieces.push_back(
            {{markLeft, top, markLeft + markWidth, top + metrics.tmHeight}, mark, font, {}});
        break;
      }
      case THelpBlockKind::TableRow: {
        // The first column as wide as its text needs, up to two fifths of the width.
        const int cellPad = Scale(3, m_Dpi);
        const int columns = static_cast<int>(block.cells.size());
        if (columns == 0) break;
        // Every column except the last is `first` wide: an equal share, or two fifths for a row of
        // two. The last column takes what is left. Example: width 500 with two columns gives 200
        // and 300; with three it gives 166, 166 and 168.
        int first = width / columns;
        if (columns == 2) first = width * 2 / 5;
        int top = y + cellPad;
        int bottom = top;
        int left = pad;
        for (int c = 0; c < columns; ++c) {
          const int right = c + 1 == columns ? pad + width : left + first;
          bottom = std::max(bottom, flow(block.cells[static_cast<std::size_t>(c)], left + cellPad,
                                         right - cellPad, top, kBody, false));
          m_Cells.push_back({left, y, right, 0});
          left = right;
        }
        // Frame bottoms are set only after the tallest cell is known, so all cells of the row
        // share one height.
        for (std::size_t i = m_Cells.size() - static_cast<std::size_t>(columns); i < m_Cells.size();
             ++i) {
          m_Cells[i].bottom = bottom + cellPad;
        }
        y = bottom + cellPad;
        break;
      }
    }
  }
  SelectObject(dc, old);
  ReleaseDC(m_Text, dc);
  m_TextHeight = y + pad;
  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_RANGE | SIF_PAGE;
  scroll.nMin = 0;
  scroll.nMax = m_TextHeight;
  scroll.nPage = static_cast<UINT>(client.bottom + 1);
  SetScrollInfo(m_Text, SB_VERT, &scroll, TRUE);
  // The earlier scroll position is reapplied, clamped to the new text height.
  ScrollTo(m_Scroll);
}

// Clamps to the range from 0 to the text height minus the pane height, so text shorter than the
// pane does not scroll. Example: text 900 high in a pane 400 high scrolls at most to 500.
void TWin32HelpWindow::ScrollTo(int y) {
  RECT client;
  GetClientRect(m_Text, &client);
  m_Scroll = std::clamp(y, 0, std::max(0, m_TextHeight - static_cast<int>(client.bottom)));
  SetScrollPos(m_Text, SB_VERT, m_Scroll, TRUE);
  InvalidateRect(m_Text, nullptr, TRUE);
}

const TWin32HelpWindow::TPiece* TWin32HelpWindow::LinkAt(POINT point) const {
  // The point is in pane coordinates; adding m_Scroll converts it to the content coordinates of
  // the pieces. The first link piece containing it wins.
  point.y += m_Scroll;
  for (const TPiece& piece : m_Pieces) {
    if (!piece.link.empty() && PtInRect(&piece.rect, point)) return &piece;
  }
  return nullptr;
}

LRESULT TWin32HelpWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kSearchId && HIWORD(wParam) == EN_CHANGE) FilterTopics();
      if (LOWORD(wParam) == kTopicsId && HIWORD(wParam) == LBN_SELCHANGE) {
        const auto at = SendMessageW(m_Topics, LB_GETCURSEL, 0, 0);
        if (at >= 0) {
          const auto topic =
              static_cast<std::size_t>(SendMessageW(m_Topics, LB_GETITEMDATA, at, 0));
          // The item data is checked against the topic count before it is used as an index.
          if (topic < HelpTopics().size()) ShowTopic(HelpTopics()[topic].anchor);
        }
      }
      return 0;
    case WM_SIZE:
      // WM_SIZE can arrive while the help window itself is being created, before the text pane
      // exists.
      if (m_Text != nullptr) Layout();
      return 0;
    case WM_CLOSE:
      // Closing only hides the help window, so it keeps its state for the next Show.
      ShowWindow(m_Window, SW_HIDE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_Window, message, wParam, lParam);
}

LRESULT CALLBACK TWin32HelpWindow::TextProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* help = FormOf<TWin32HelpWindow>(window, message, lParam);
  // m_Text is assigned only when CreateWindowExW returns, so messages sent during the pane's
  // creation go to DefWindowProcW.
  if (help == nullptr || help->m_Text != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return help->HandleText(message, wParam, lParam);
}

LRESULT TWin32HelpWindow::HandleText(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The cell frames are drawn first with a hollow brush. Text is then drawn over them with a
    // transparent background, and everything is shifted up by m_Scroll.
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(m_Text, &paint);
      RECT client;
      GetClientRect(m_Text, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
      SetBkMode(dc, TRANSPARENT);
      const HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
      const HGDIOBJ oldPen = SelectObject(dc, pen);
      const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      for (const RECT& cell : m_Cells) {
        Rectangle(dc, cell.left, cell.top - m_Scroll, cell.right, cell.bottom - m_Scroll);
      }
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
      const HGDIOBJ oldFont = SelectObject(dc, m_Font);
      for (const TPiece& piece : m_Pieces) {
        SelectObject(dc, piece.font);
        SetTextColor(dc, piece.link.empty() ? GetSysColor(COLOR_WINDOWTEXT) : kLinkColour);
        TextOutW(dc, piece.rect.left, piece.rect.top - m_Scroll, piece.text.c_str(),
                 static_cast<int>(piece.text.size()));
        if (!piece.link.empty()) {
          // Links are underlined, the blank after a word too where the link goes on.
          const HPEN line = CreatePen(PS_SOLID, 1, kLinkColour);
          const HGDIOBJ before = SelectObject(dc, line);
          // The underline runs 2 pixels above the piece's bottom, across the piece's full width.
          const int under = piece.rect.bottom - m_Scroll - 2;
          MoveToEx(dc, piece.rect.left, under, nullptr);
          LineTo(dc, piece.rect.right, under);
          SelectObject(dc, before);
          DeleteObject(line);
        }
      }
      SelectObject(dc, oldFont);
      EndPaint(m_Text, &paint);
      return 0;
    }
    case WM_SIZE:
      LayoutText();
      return 0;
    case WM_VSCROLL: {
      RECT client;
      GetClientRect(m_Text, &client);
      const int line = Scale(16, m_Dpi);
      int y = m_Scroll;
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          y -= line;
          break;
        case SB_LINEDOWN:
          y += line;
          break;
        case SB_PAGEUP:
          y -= client.bottom;
          break;
        case SB_PAGEDOWN:
          y += client.bottom;
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // HIWORD carries the thumb position as a 16-bit value.
          y = HIWORD(wParam);
          break;
        case SB_TOP:
          y = 0;
          break;
        case SB_BOTTOM:
          // SB_BOTTOM asks for the whole text height; ScrollTo clamps it to the last page.
          y = m_TextHeight;
          break;
        default:
          break;
      }
      ScrollTo(y);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // One notch (WHEEL_DELTA) moves 48 scaled units. Rolling away from the user gives a positive
      // delta and scrolls the text up.
      ScrollTo(m_Scroll - GET_WHEEL_DELTA_WPARAM(wParam) * Scale(48, m_Dpi) / WHEEL_DELTA);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_DOWN) ScrollTo(m_Scroll + Scale(16, m_Dpi));
      if (wParam == VK_UP) ScrollTo(m_Scroll - Scale(16, m_Dpi));
      if (wParam == VK_NEXT) ScrollTo(m_Scroll + Scale(200, m_Dpi));
      if (wParam == VK_PRIOR) ScrollTo(m_Scroll - Scale(200, m_Dpi));
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(m_Text);
      return 0;
    case WM_LBUTTONUP: {
      // The mouse coordinates in lParam are signed 16-bit values, hence the casts through short.
      const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (const TPiece* piece = LinkAt(point)) {
        // The link is copied first, because ShowTopic rebuilds m_Pieces and `piece` would then
        // point into cleared storage.
        const std::string link = piece->link;
        ShowTopic(link);
      }
      return 0;
    }
    case WM_SETCURSOR: {
      POINT point;
      GetCursorPos(&point);
      ScreenToClient(m_Text, &point);
      // The hand cursor is shown only over a link in the client area; anywhere else the default
      // handling sets the cursor.
      if (LOWORD(lParam) == HTCLIENT && LinkAt(point) != nullptr) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    }
    case WM_GETDLGCODE:
      // With DLGC_WANTARROWS, arrow keys reach WM_KEYDOWN here instead of moving focus between
      // controls.
      return DLGC_WANTARROWS;
    default:
      break;
  }
  return DefWindowProcW(m_Text, message, wParam, lParam);
}

/*
 * Builds the wizard's main window from the form's description with Windows' own controls, places
 * them for the window's DPI, and passes the user's clicks, keys, menu choices and timer ticks on
 * through Forward. The controller drives the window back through the view methods further down
 * (ShowPage, SetText, SetChecked, SetDevices, ...). Each control's handle is kept in m_Controls by
 * its id, and m_ControlOfWindow maps a window back to its id, so ControlOf can trace any
 * notification to the control it belongs to. Menu items live as state in m_Menu, and each popup is
 * rebuilt from that state whenever it opens. The constructor's order matters: fonts, then
 * controls, menu and layout, then the log and the controller, which is destroyed first.
 */
#include "app/win32/mainform_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>

#include "app/win32/forms_win32.h"
#include "app/win32/ui_win32.h"
#include "app/win32/window_resources.h"
#include "packaging/windows/resource_ids.h"
#include "wizard/methods.h"

namespace {

// No sizing border and no maximize box: the size comes only from Layout. AdjustWindowRectExForDpi
// there uses this style, so the two must agree.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Passed to AdjustWindowRectExForDpi in Layout along with kStyle, so it must be the style the
// window really has.
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
// What a device box's list adds below its edit field, at 100 %.
constexpr int kDeviceListHeight = 160;

// A control's child window id is its enum value offset by kControlIdBase. For example, the control
// with value 3 gets kControlIdBase + 3.
int ControlId(TControl id) {
  return TWin32MainForm::kControlIdBase + static_cast<int>(id);
}

// The description holds colours as 0xRRGGBB, while a COLORREF keeps its bytes the other way round.
// For example, 0x336699 becomes RGB(0x33, 0x66, 0x99).
COLORREF Colour(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A memo's lines end in CR LF in an edit control.
std::wstring MemoText(const std::string& text) {
  // Each LF gets a CR in front of it. For example, "a\nb" becomes "a\r\nb".
  std::wstring wide;
  for (wchar_t c : Wide(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  return wide;
}

// A file name as a menu item's caption: every character shows, '&' too.
std::wstring MenuCaption(const TMenuItemDesc& desc, const std::string& caption) {
  std::wstring wide = Wide(caption);
  // Only items marked fileName are escaped. Other captions keep '&' as the marker of their access
  // letter.
  if (!desc.fileName) return wide;
  std::wstring escaped;
  // A doubled '&' shows as one literal '&'. For example, "a&b.bin" becomes "a&&b.bin".
  for (wchar_t c : wide) {
    escaped += c;
    if (c == L'&') escaped += L'&';
  }
  return escaped;
}

bool IsClass(HWND window, const wchar_t* name) {
  wchar_t buffer[64];
  // Class names compare without regard to case. A class name of 64 characters or more is cut short
  // by GetClassNameW and then fails to match.
  return GetClassNameW(window, buffer, 64) > 0 && _wcsicmp(buffer, name) == 0;
}

// A page's read-only text that never takes the focus: a click hands it back.
LRESULT CALLBACK NoFocusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR) {
  // For WM_SETFOCUS, wParam is the window that just lost the focus. The focus goes straight back
  // to it, and the message is not passed on, so the edit never shows a caret. With no previous
  // window, or one already destroyed, the focus stays here.
  if (message == WM_SETFOCUS) {
    const auto previous = reinterpret_cast<HWND>(wParam);
    if (previous != nullptr && IsWindow(previous)) SetFocus(previous);
    return 0;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

TWin32MainForm::TWin32MainForm(HINSTANCE instance, const TStartOptions& options)
    : m_Instance(instance), m_Options(options) {
  // The log, help and about classes are registered before any of those forms can be created.
  RegisterFormClasses(instance);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The form's own pointer goes into CreateWindowExW as the creation parameter, for FormWindowProc
  // to use.
  wc.lpfnWndProc = FormWindowProc<TWin32MainForm>;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(BREVANT_ICON_ID));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // By Windows' rule, a system colour given as a class brush is its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  // Returned by ControlColour for every memo, and deleted in the destructor.
  m_White = CreateSolidBrush(RGB(255, 255, 255));

  const TFormDesc& form = MainFormDesc();
  // Created with no size at the default position. Layout sizes it, and the window stays hidden
  // until Run shows it.
  m_Window = CreateWindowExW(kExStyle, kClassName, Wide(form.caption).c_str(), kStyle,
                             CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, this);
  // Every Scale call uses this DPI, read from the monitor the window opened on. WM_DPICHANGED
  // updates it later.
  m_Dpi = WindowDpi(m_Window);
  // The dispatcher posts kRunTasks to this window, and Handle runs the pending tasks there.
  m_Dispatcher.SetWindow(m_Window);
  // The tool tip is owned by the main window. TTS_NOPREFIX keeps '&' literal in tip texts, and
  // TTS_ALWAYSTIP shows tips even while the window is inactive.
  m_ToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, m_Window, nullptr, instance, nullptr);

  // Fonts must exist before BuildControl, because it sets each control's font through FontOf. The
  // narrow font is made only later, in Layout, and until then FontOf falls back to the form font.
  MakeFonts();
  // Controls are built in the description's order. A page or panel must come before its children,
  // because HolderOf reads its handle. The message part of the status bar must come before the
  // other parts, which reuse its window. The creation order is also the order in which the
  // controls paint.
  for (const TControlDesc& desc : form.controls) BuildControl(desc);
  BuildMenu();
  Layout();
  // Every page panel is created hidden, so only the starting page is shown here.
  ShowWindow(Control(PageDesc(m_Page).control), SW_SHOW);

  // The log exists before the controller starts, so lines appended from Start have somewhere to
  // go.
  m_Log = std::make_unique<TWin32LogForm>(instance);
  m_Controller = std::make_unique<TWizardController>(*this, m_Dispatcher, options);
  m_Controller->Start();
}

TWin32MainForm::~TWin32MainForm() {
  // The controller goes first because it may still call the view methods. The GDI objects are
  // deleted last, once no window can use them. After OnClose the window is already gone, which is
  // why IsWindow guards DestroyWindow.
  m_Controller.reset();
  m_Help.reset();
  m_Log.reset();
  if (IsWindow(m_Window)) DestroyWindow(m_Window);
  for (const auto& [pixels, font] : m_TitleFonts) DeleteObject(font);
  DeleteObject(m_FormFont);
  DeleteObject(m_NarrowFont);
  DeleteObject(m_White);
  if (m_Banner != nullptr) DeleteObject(m_Banner);
}

int TWin32MainForm::Run(int show) {
  ShowWindow(m_Window, show);
  UpdateWindow(m_Window);
  // The starting page's focus control takes the focus, so Enter and Tab work at once.
  SetFocus(Control(PageDesc(m_Page).focus));
  MSG msg{};
  // GetMessageW returns 0 for WM_QUIT and -1 on failure, and either one ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Keys that the form handles by its own rules (Enter, Tab, arrows, Alt letters) are not
    // dispatched.
    if (PreTranslate(msg)) continue;
    // The log and the help take Tab and Enter as dialogs do.
    const HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    // Only the log and the help use dialog navigation. The main window's keys were already handled
    // by PreTranslate.
    const bool ownForm = (m_Log && root == m_Log->Handle()) || (m_Help && root == m_Help->Handle());
    if (ownForm && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // After WM_QUIT, wParam holds the 0 given to PostQuitMessage at WM_DESTROY.
  return static_cast<int>(msg.wParam);
}

// --- building ---

HWND TWin32MainForm::HolderOf(const TControlDesc& desc, int* dx, int* dy) const {
  *dx = 0;
  *dy = 0;
  // A group box is never a window's parent. A control in a group is created in the nearest
  // ancestor that is not a group, shifted by each group's x and y. For example, a label at (8, 16)
  // in a group at (10, 40) on a page gets dx 10 and dy 40, and lands at (18, 56) on the page's
  // panel.
  TControl parent = desc.parent;
  while (parent != TControl::None && ControlDesc(parent).kind == TControlKind::GroupBox) {
    const TControlDesc& group = ControlDesc(parent);
    *dx += group.rect.x;
    *dy += group.rect.y;
    parent = group.parent;
  }
  // A control with no parent, or with the client as parent, lives directly in the main window.
  if (parent == TControl::None || parent == TControl::Client) return m_Window;
  return Control(parent);
}

HFONT TWin32MainForm::FontOf(const TControlDesc& desc) const {
  switch (desc.font) {
    case TFontRole::Title: {
      // Title fonts are looked up by pixel size among those made in MakeFonts. A size with none
      // falls back to the form font.
      const auto it = m_TitleFonts.find(desc.fontPixels);
      return it != m_TitleFonts.end() ? it->second : m_FormFont;
    }
    case TFontRole::Narrow:
      // The narrow font is null until Layout first makes it.
      return m_NarrowFont != nullptr ? m_NarrowFont : m_FormFont;
    case TFontRole::Form:
      break;
  }
  return m_FormFont;
}

TControl TWin32MainForm::ControlOf(HWND window) const {
  // The edit field of a device box stands for the box.
  for (HWND w = window; w != nullptr && w != m_Window; w = GetParent(w)) {
    // The walk climbs through parents until it finds a known window, so a notification from a
    // combo box's inner edit maps to the box. The main window itself, and any window not made
    // here, yield None.
    const auto it = m_ControlOfWindow.find(w);
    if (it != m_ControlOfWindow.end()) return it->second;
  }
  return TControl::None;
}

void TWin32MainForm::BuildControl(const TControlDesc& desc) {
  const auto index = static_cast<std::size_t>(desc.id);
  // The client is the main window itself, and no window is created for it.
  if (desc.kind == TControlKind::Client) {
    m_Controls[index] = m_Window;
    return;
  }
  int dx = 0;
  int dy = 0;
  const HWND holder = HolderOf(desc, &dx, &dy);
  const std::wstring text = Wide(desc.text);
  const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(desc.id)));
  // As in a dialog nothing clips its siblings: a group box paints its frame only, and the
  // controls inside it, made after it and so below it, paint after it.
  DWORD style = WS_CHILD;
  // A page starts hidden even without kHidden, because ShowPage decides which page is seen.
  if ((desc.flags & kHidden) == 0 && desc.kind != TControlKind::Page) style |= WS_VISIBLE;
  DWORD exStyle = 0;
  const wchar_t* windowClass = nullptr;
  std::wstring caption = text;

  switch (desc.kind) {
    case TControlKind::Client:
      return;
    case TControlKind::PageControl:
    case TControlKind::Page: {
      // A page, or the page control, is a panel in the dialog's face colour. Only the page control
      // is shown at once.
      const HWND panel = CreatePanel(holder, ControlId(desc.id), GetSysColor(COLOR_BTNFACE));
      if (desc.kind == TControlKind::PageControl) ShowWindow(panel, SW_SHOW);
      m_Controls[index] = panel;
      // Registered so that ControlOf can trace the panel's notifications.
      m_ControlOfWindow[panel] = desc.id;
      return;
    }
    case TControlKind::Picture:
      windowClass = WC_STATICW;
      style |= SS_OWNERDRAW;
      break;
    case TControlKind::Label:
      if ((desc.flags & kSelectable) != 0) {
        // Text the mouse can select, to copy it: an edit box that looks like a label.
        windowClass = WC_EDITW;
        style |= ES_MULTILINE | ES_READONLY;
      } else {
        windowClass = WC_STATICW;
        // SS_OWNERDRAW makes the parent draw the label through WM_DRAWITEM and DrawLabel.
        // SS_NOTIFY makes the label report clicks.
        style |= SS_OWNERDRAW | SS_NOTIFY;
      }
      break;
    case TControlKind::Edit:
      windowClass = WC_EDITW;
      // ES_AUTOHSCROLL lets the text run longer than the field is wide.
      style |= ES_AUTOHSCROLL | WS_TABSTOP;
      if ((desc.flags & kReadOnly) != 0) style |= ES_READONLY;
      exStyle |= WS_EX_CLIENTEDGE;
      break;
    case TControlKind::Memo:
      windowClass = WC_EDITW;
      style |= ES_MULTILINE | ES_AUTOVSCROLL;
      if ((desc.flags & kReadOnly) != 0) style |= ES_READONLY;
      // A memo that takes no focus, or takes it only by a click, is left out of the Tab order.
      if ((desc.flags & (kNoFocus | kClickFocus)) == 0) style |= WS_TABSTOP;
      exStyle |= WS_EX_CLIENTEDGE;
      caption = MemoText(desc.text);
      break;
    case TControlKind::Button:
      windowClass = WC_BUTTONW;
      // BS_NOTIFY sends the BN_SETFOCUS and BN_KILLFOCUS codes that OnButtonFocus needs to move
      // the default style.
      style |= ((desc.flags & kDefault) != 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | BS_NOTIFY |
               WS_TABSTOP;
      break;
    case TControlKind::GroupBox:
      if (caption.empty()) {
        // A frame without a caption runs along the group's edges, as the form has it; a
        // Windows group box would draw its top line through the group's first label.
        windowClass = WC_STATICW;
        style |= SS_ETCHEDFRAME;
      } else {
        windowClass = WC_BUTTONW;
        style |= BS_GROUPBOX;
      }
      break;
    case TControlKind::RadioButton:
      // Checked by the form itself, so that unchecking the group's item leaves none; the
      // checked item is the group's stop for Tab, the arrows move within the group.
      windowClass = WC_BUTTONW;
      // BS_RADIOBUTTON is not the automatic kind, so a click checks nothing by itself. OnCommand
      // calls SetChecked instead.
      style |= BS_RADIOBUTTON;
      if ((desc.flags & kChecked) != 0) style |= WS_TABSTOP;
      break;
    case TControlKind::DeviceBox:
      windowClass = WC_COMBOBOXW;
      // With CBS_OWNERDRAWFIXED, items are measured in WM_MEASUREITEM and drawn by DrawDeviceItem.
      // CBS_HASSTRINGS keeps the paths added in SetDevices as the items' text.
      style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL |
               WS_TABSTOP;
      break;
    case TControlKind::ProgressBar:
      windowClass = PROGRESS_CLASSW;
      style |= PBS_SMOOTH;
      break;
    case TControlKind::StatusPart: {
      const TStatusBarDesc& bar = MainFormDesc().statusBar;
      // The message part must already be built, because the other parts take its window.
      if (desc.id != bar.message) {
        // The other parts are parts of the same bar.
        m_Controls[index] = Control(bar.message);
        return;
      }
      windowClass = STATUSCLASSNAMEW;
      // These styles stop the bar from docking itself at the parent's bottom, so Layout places and
      // sizes it.
      style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
      caption.clear();
      break;
    }
  }

  // Created with no size, to be placed by Layout.
  const HWND window = CreateWindowExW(exStyle, windowClass, caption.c_str(), style, 0, 0, 0, 0,
                                      holder, id, m_Instance, nullptr);
  m_Controls[index] = window;
  m_ControlOfWindow[window] = desc.id;
  // FALSE skips the repaint, because Layout invalidates the whole window at its end.
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(desc)), FALSE);

  switch (desc.kind) {
    case TControlKind::RadioButton:
      if ((desc.flags & kChecked) != 0) SendMessageW(window, BM_SETCHECK, BST_CHECKED, 0);
      break;
    case TControlKind::ProgressBar:
      // The bar starts at 0 of kBarDesignMax until SetBar gives it a real range.
      SendMessageW(window, PBM_SETRANGE32, 0, kBarDesignMax);
      SendMessageW(window, PBM_SETPOS, 0, 0);
      break;
    case TControlKind::Memo:
      // Subclass id 1, with NoFocusProc handing the focus back whenever the memo gets it.
      if ((desc.flags & kNoFocus) != 0) SetWindowSubclass(window, NoFocusProc, 1, 0);
      break;
    case TControlKind::Edit:
      // A limit of 0 lifts the edit's default limit of 32767 characters.
      SendMessageW(window, EM_SETLIMITTEXT, 0, 0);
      break;
    default:
      break;
  }
  // The tool tip text is a C string, and an empty one means the control has no tip.
  if (*desc.toolTip != '\0') SetToolTip(desc.id, desc.toolTip);
}

void TWin32MainForm::BuildMenu() {
  m_MenuBar = CreateMenu();
  TMenuItem current = TMenuItem::File1;
  for (const TMenuItemDesc& desc : MainFormDesc().menu) {
    // There is one state per description entry, at the same index. An entry starts visible unless
    // it is marked hidden, and starts enabled.
    m_Menu.push_back({!desc.hidden, true, desc.caption});
    // A Menu entry starts a popup, and the entries after it, up to the next Menu entry, are its
    // items.
    if (desc.kind != TMenuKind::Menu) continue;
    current = desc.id;
    const HMENU popup = CreatePopupMenu();
    m_Popups[current] = popup;
    AppendMenuW(m_MenuBar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup),
                Wide(desc.caption).c_str());
  }
  // The popups are filled once here, and again each time one opens.
  for (const auto& [menu, popup] : m_Popups) RebuildPopup(menu);
  SetMenu(m_Window, m_MenuBar);
}

// Win32 menus hide no items: a menu is made anew from what is visible now.
void TWin32MainForm::RebuildPopup(TMenuItem menu) {
  // The menu's enum value is taken to be its entry's index in the menu description, so its items
  // are the entries that follow it.
  const HMENU popup = m_Popups[menu];
  while (GetMenuItemCount(popup) > 0) DeleteMenu(popup, 0, MF_BYPOSITION);
  const auto items = MainFormDesc().menu;
  for (auto i = static_cast<std::size_t>(menu) + 1;
       i < items.size() && items[i].kind != TMenuKind::Menu; ++i) {
    const TMenuState& state = m_Menu[i];
    // Hidden items, separators included, are left out entirely.
    if (!state.visible) continue;
    if (items[i].kind == TMenuKind::Separator) {
      AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // The command id is kMenuIdBase plus the entry's index. OnCommand and OnMenuSelect turn it
    // back into the index.
    AppendMenuW(popup, MF_STRING | (state.enabled ? MF_ENABLED : MF_GRAYED),
                kMenuIdBase + static_cast<UINT_PTR>(i),
                MenuCaption(items[i], state.caption).c_str());
  }
}

void TWin32MainForm::MakeFonts() {
  // MakeFonts runs again on a DPI change, so the old fonts are deleted first.
  for (const auto& [pixels, font] : m_TitleFonts) DeleteObject(font);
  m_TitleFonts.clear();
  if (m_FormFont != nullptr) DeleteObject(m_FormFont);
  m_FormFont = CreateFormFont(m_Dpi);
  for (const TControlDesc& desc : MainFormDesc().controls) {
    // One bold title font is made for each distinct pixel size among the controls.
    if (desc.font == TFontRole::Title && !m_TitleFonts.count(desc.fontPixels)) {
      m_TitleFonts[desc.fontPixels] = CreateFormFont(m_Dpi, desc.fontPixels, true);
    }
  }
  if (m_Banner != nullptr) DeleteObject(m_Banner);
  // The banner drawn for the nearest scale at or above the screen's, shrunk where needed.
  const int percent = static_cast<int>(m_Dpi) * 100 / 96;
  // For example, 120 dpi gives 125 %, so the 150 % banner is chosen and DrawLabel shrinks it. 144
  // dpi gives exactly 150 %. Anything above 150 % uses the 200 % banner.
  const int banner = percent <= 100 ? kBanner100 : percent <= 150 ? kBanner150 : kBanner200;
  m_Banner = static_cast<HBITMAP>(
      LoadImageW(m_Instance, MAKEINTRESOURCEW(banner), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  // The icon sizes are chosen for this DPI. LR_SHARED icons are freed by the system, so the
  // program never destroys them.
  const int small = GetSystemMetricsForDpi(SM_CXSMICON, m_Dpi);
  const int big = GetSystemMetricsForDpi(SM_CXICON, m_Dpi);
  SendMessageW(m_Window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadImageW(m_Instance, MAKEINTRESOURCEW(BREVANT_ICON_ID),
                                                   IMAGE_ICON, small, small, LR_SHARED)));
  SendMessageW(m_Window, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadImageW(m_Instance, MAKEINTRESOURCEW(BREVANT_ICON_ID),
                                                   IMAGE_ICON, big, big, LR_SHARED)));
}

void TWin32MainForm::Layout() {
  const TFormDesc& form = MainFormDesc();
  // The client area at this scale; the menu bar lies above it.
  RECT outer{0, 0, Scale(form.clientWidth, m_Dpi), Scale(form.clientHeight, m_Dpi)};
  // TRUE tells Windows the window has a menu bar, so the outer size includes it.
  AdjustWindowRectExForDpi(&outer, kStyle, TRUE, kExStyle, m_Dpi);
  SetWindowPos(m_Window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A menu bar that takes two lines at this scale takes client height: give it back.
  RECT client;
  GetClientRect(m_Window, &client);
  const int missing = Scale(form.clientHeight, m_Dpi) - (client.bottom - client.top);
  if (missing > 0) {
    SetWindowPos(m_Window, nullptr, 0, 0, outer.right - outer.left,
                 outer.bottom - outer.top + missing, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  for (const TControlDesc& desc : form.controls) {
    const HWND window = Control(desc.id);
    // The client is never placed. The status bar is placed separately below.
    if (desc.kind == TControlKind::Client || desc.kind == TControlKind::StatusPart) continue;
    int dx = 0;
    int dy = 0;
    // HolderOf is called here only for its offsets.
    HolderOf(desc, &dx, &dy);
    RECT r = ScaleRect(desc.rect, m_Dpi, dx, dy);
    // A combo box's window height includes its dropped list, so the list's height is added to the
    // row.
    if (desc.kind == TControlKind::DeviceBox) r.bottom += Scale(kDeviceListHeight, m_Dpi);
    PlaceWindow(window, r);
    // The fonts are set again because MakeFonts has deleted the previous ones on a DPI change.
    if (desc.kind != TControlKind::Page && desc.kind != TControlKind::PageControl) {
      SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(desc)), FALSE);
    }
    if (desc.kind == TControlKind::DeviceBox) {
      // The edit field as high as its text needs (an edit field puts its text at the top),
      // the box centred on the row's height; the list's lines alike.
      const int line = FontHeight(window, m_FormFont) + Scale(4, m_Dpi);
      // An index of -1 sets the height of the box's selection field, and 0 sets the height of the
      // list items.
      SendMessageW(window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), line);
      SendMessageW(window, CB_SETITEMHEIGHT, 0, line);
      RECT closed;
      GetWindowRect(window, &closed);
      // The free space is the row's scaled bottom, less the row's top and the closed box's height.
      // For example, with a 24 px row and a 21 px box, free is 3 and the box moves down by 1.
      const int free = (Scale(desc.rect.y + desc.rect.height + dy, m_Dpi) - r.top) -
                       (closed.bottom - closed.top);
      if (free > 1) {
        OffsetRect(&r, 0, free / 2);
        PlaceWindow(window, r);
      }
    }
    if (desc.kind == TControlKind::Memo && desc.margin > 0) {
      const int margin = Scale(desc.margin, m_Dpi);
      SendMessageW(window, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(margin, margin));
    }
    // FitHeight runs after the control is placed, so the controls that follow it move too.
    if (desc.fitHeightMax > 0) FitHeight(desc);
  }

  // The instruction text was set for a narrower font than Windows' dialog font: where a line
  // would wrap, the same font is drawn narrower.
  const TControlDesc& memo = ControlDesc(TControl::Memo1);
  if (memo.font == TFontRole::Narrow) {
    const HWND window = Control(TControl::Memo1);
    RECT format{};
    SendMessageW(window, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    // The room is the memo's formatting rectangle, less 2 px.
    const int room = format.right - format.left - Scale(2, m_Dpi);
    const HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, m_FormFont);
    int widest = 0;
    const std::wstring text = Wide(memo.text);
    // With start at most the text's size, the last line, even an empty one, is measured too. When
    // find returns npos, min turns it into the end of the text.
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find(L'\n', start), text.size());
      widest = std::max(widest, TextWidth(dc, std::wstring_view(text).substr(start, end - start)));
      start = end + 1;
    }
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    if (m_NarrowFont != nullptr) DeleteObject(m_NarrowFont);
    // The average character width is cut in proportion to the overflow. For example, 7 px with
    // room 300 and widest 350 gives 7 * 300 / 350 = 6. Integer division rounds down.
    m_NarrowFont = widest > room
                       ? CreateFormFont(m_Dpi, 0, false, metrics.tmAveCharWidth * room / widest)
                       : CreateFormFont(m_Dpi);
    // TRUE repaints the memo in its new font.
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(m_NarrowFont), TRUE);
  }

  const TStatusBarDesc& bar = form.statusBar;
  const HWND status = Control(bar.message);
  SendMessageW(status, WM_SETFONT, reinterpret_cast<WPARAM>(m_FormFont), FALSE);
  // The status bar spans the full width along the bottom of the client, bar.height high at the
  // design scale.
  PlaceWindow(status,
              ScaleRect({0, form.clientHeight - bar.height, form.clientWidth, bar.height}, m_Dpi));
  LayoutStatusParts();
  // Tips wrap at 500 px at 100 %.
  SendMessageW(m_ToolTip, TTM_SETMAXTIPWIDTH, 0, Scale(500, m_Dpi));
  SendMessageW(m_ToolTip, WM_SETFONT, reinterpret_cast<WPARAM>(m_FormFont), FALSE);
  InvalidateRect(m_Window, nullptr, TRUE);
}

void TWin32MainForm::LayoutStatusParts() {
  const TStatusBarDesc& bar = MainFormDesc().statusBar;
  const HWND status = Control(bar.message);
  RECT r;
  GetClientRect(status, &r);
  const HDC dc = GetDC(status);
  const HGDIOBJ old = SelectObject(dc, m_FormFont);
  // The width of the time-left text is measured with the same font the bar uses.
  const int textWidth = TextWidth(dc, Wide(m_TimeLeft));
  SelectObject(dc, old);
  ReleaseDC(status, dc);
  // The right part as wide as its text and margin; the message takes the rest.
  const int right = textWidth + Scale(ControlDesc(bar.right).margin + 4, m_Dpi);
  // The message part ends where the right part begins, and -1 makes the last part reach the edge.
  // For example, a 600 px bar with 80 px of text and a margin of 4 at 100 % gives right = 88, so
  // the message takes 0 to 512. max keeps the edge from going negative on a narrow bar.
  int edges[2] = {std::max(0, static_cast<int>(r.right) - right), -1};
  SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(edges));
}

void TWin32MainForm::FitHeight(const TControlDesc& desc) {
  const HWND label = Control(desc.id);
  int dx = 0;
  int dy = 0;
  HolderOf(desc, &dx, &dy);
  RECT place = ScaleRect(desc.rect, m_Dpi, dx, dy);
  const std::wstring text = WindowTextOf(label);
  int height = 0;
  if (!text.empty()) {
    const DWORD margins = static_cast<DWORD>(SendMessageW(label, EM_GETMARGINS, 0, 0));
    // The text wraps at the place's width, less the left and right margins from EM_GETMARGINS.
    RECT measure{0, 0, place.right - place.left - LOWORD(margins) - HIWORD(margins), 0};
    const HDC dc = GetDC(label);
    const HGDIOBJ old = SelectObject(dc, FontOf(desc));
    // DT_CALCRECT only measures, and DT_EDITCONTROL breaks lines as an edit control does.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    // The height is capped at fitHeightMax, at this scale.
    height = std::min<int>(measure.bottom - measure.top, Scale(desc.fitHeightMax, m_Dpi));
  }
  // The label is at least 1 px high, even with no text.
  place.bottom = place.top + std::max(height, 1);
  PlaceWindow(label, place);
  for (const TControlDesc& other : MainFormDesc().controls) {
    // The controls to move are those whose follows names this label.
    if (other.follows != desc.id) continue;
    RECT follower = ScaleRect(other.rect, m_Dpi, dx, dy);
    // A follower starts right below the text, plus its gap. With no text the gap is dropped, so
    // the follower takes the label's place.
    follower.top = place.top + height + (height > 0 ? Scale(other.followGap, m_Dpi) : 0);
    // The follower's bottom stays fixed at followBottom, in the holder's coordinates.
    follower.bottom = Scale(other.followBottom + dy, m_Dpi);
    PlaceWindow(Control(other.id), follower);
  }
}

// --- messages ---

LRESULT TWin32MainForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_TIMER:
      // A timer's id is its TTimer value plus one, as StartTimer sets it. Ids outside the
      // description's timers are ignored.
      if (wParam >= 1 && wParam <= MainFormDesc().timers.size()) {
        const auto timer = static_cast<TTimer>(wParam - 1);
        Forward([timer](auto& c) { c.Tick(timer); });
      }
      return 0;
    case TWin32Dispatcher::kRunTasks:
      m_Dispatcher.RunPending();
      return 0;
    // The popup about to open is matched to its menu. MenuOpening runs first and may change m_Menu
    // through SetMenuItem or SetMenuCaption, and the popup is then rebuilt from that state, so
    // what is shown is current.
    case WM_INITMENUPOPUP: {
      const auto popup = reinterpret_cast<HMENU>(wParam);
      for (const auto& [menu, handle] : m_Popups) {
        if (handle != popup) continue;
        const TMenuItem id = menu;
        Forward([id](auto& c) { c.MenuOpening(id); });
        RebuildPopup(menu);
      }
      return 0;
    }
    case WM_MENUSELECT:
      OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Static items are the owner-drawn labels and the picture. Combo box items are device list
      // lines.
      if (item.CtlType == ODT_STATIC) DrawLabel(item);
      if (item.CtlType == ODT_COMBOBOX) DrawDeviceItem(item);
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto& item = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (item.CtlType == ODT_COMBOBOX) {
        // The same height that Layout gives the device boxes' lines.
        item.itemHeight = static_cast<UINT>(FontHeight(m_Window, m_FormFont) + Scale(4, m_Dpi));
      }
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      // A null brush falls through to DefWindowProcW, so Windows colours the control itself.
      if (const HBRUSH brush =
              ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam))) {
        return reinterpret_cast<LRESULT>(brush);
      }
      break;
    case WM_ACTIVATE:
      // The focus goes back where it was when the window is active again (after a message
      // box, or another window).
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(m_Window, focus)) m_LastFocus = focus;
      } else if (m_LastFocus != nullptr && IsWindow(m_LastFocus) && IsWindowVisible(m_LastFocus)) {
        SetFocus(m_LastFocus);
      } else {
        SetFocus(Control(PageDesc(m_Page).focus));
      }
      return 0;
    case WM_DPICHANGED: {
      // The new DPI arrives in HIWORD(wParam), and the X and Y values are the same.
      m_Dpi = HIWORD(wParam);
      MakeFonts();
      Layout();
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      // Only the suggested position is used. The size comes from Layout, hence SWP_NOSIZE.
      SetWindowPos(m_Window, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // DefWindowProcW never sees WM_CLOSE, so the window closes only through OnClose.
      OnClose();
      return 0;
    case WM_DESTROY:
      // Posts the WM_QUIT that ends Run's loop.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_Window, message, wParam, lParam);
}

void TWin32MainForm::OnCommand(int id, int code, HWND control) {
  const auto menuItems = MainFormDesc().menu;
  // A null control marks a menu command. The id must be one of this menu's, counted from
  // kMenuIdBase.
  if (control == nullptr && id >= kMenuIdBase &&
      id < kMenuIdBase + static_cast<int>(menuItems.size())) {
    // Only what the menu offers now can be chosen.
    const auto item = static_cast<std::size_t>(id - kMenuIdBase);
    if (!m_Menu[item].visible || !m_Menu[item].enabled) return;
    const TMenuItemDesc& desc = menuItems[item];
    Forward([&desc](auto& c) { c.Command(desc.command, desc.argument); });
    return;
  }
  // A notification from a combo box's inner edit is traced to the box.
  const TControl which = ControlOf(control);
  if (which == TControl::None) return;
  const TControlDesc& desc = ControlDesc(which);
  switch (desc.kind) {
    case TControlKind::Button:
      // Clicks from hidden or disabled buttons are ignored.
      if (code == BN_CLICKED && IsWindowVisible(control) && IsWindowEnabled(control)) {
        const TCommand command = desc.command;
        Forward([command](auto& c) { c.Command(command); });
      } else if (code == BN_SETFOCUS || code == BN_KILLFOCUS) {
        OnButtonFocus(which, code == BN_SETFOCUS);
      }
      break;
    case TControlKind::RadioButton:
      // SetChecked unchecks the other port items.
      if (code == BN_CLICKED) SetChecked(which, true);
      break;
    case TControlKind::DeviceBox: {
      const int n = PortRowOf(which);
      const bool dropped = SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) != 0;
      // CBN_SELENDOK arrives when the list closes on a choice. CBN_SELCHANGE with the list closed
      // means the arrows moved the selection in the closed box. While the list is open, selection
      // changes only follow the highlight and wait for CBN_SELENDOK.
      if (code == CBN_SELENDOK || (code == CBN_SELCHANGE && !dropped)) {
        // A device chosen from the list, with the mouse or the arrows: the box takes its path.
        const auto index = SendMessageW(control, CB_GETCURSEL, 0, 0);
        const auto& devices = m_Devices[which];
        // CB_ERR (-1), or any index outside the devices shown, is ignored.
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) break;
        // While the flag is set, a CBN_EDITCHANGE raised by setting the text is not reported as
        // typing.
        m_SettingDevice = true;
        SetWindowTextW(control, Wide(devices[static_cast<std::size_t>(index)].path).c_str());
        m_SettingDevice = false;
        // A choice is reported first, then the text change.
        Forward([n](auto& c) { c.DeviceChosen(n); });
        Forward([n](auto& c) { c.DeviceTextChanged(n); });
      } else if (code == CBN_EDITCHANGE && !m_SettingDevice) {
        Forward([n](auto& c) { c.DeviceTyped(n); });
        Forward([n](auto& c) { c.DeviceTextChanged(n); });
      } else if (code == CBN_KILLFOCUS) {
        // Leaving the box ends the editing of its text.
        Forward([n](auto& c) { c.DeviceEditFinished(n); });
      }
      break;
    }
    default:
      break;
  }
}

void TWin32MainForm::OnMenuSelect(int id, UINT flags, HMENU menu) {
  const HWND status = Control(MainFormDesc().statusBar.message);
  std::string hint;
  // Windows reports the menu closing with flags 0xFFFF and a null menu. The hint stays empty,
  // which clears the bar.
  if (flags == 0xFFFF && menu == nullptr) {
    // The menu has closed: its hint goes with it.
  } else if ((flags & (MF_POPUP | MF_SEPARATOR)) == 0 && id >= kMenuIdBase &&
             id < kMenuIdBase + static_cast<int>(MainFormDesc().menu.size())) {
    hint = MainFormDesc().menu[static_cast<std::size_t>(id - kMenuIdBase)].hint;
  }
  // The hint goes to part 0, the message part.
  SendMessageW(status, SB_SETTEXTW, 0 | SBT_NOBORDERS,
               reinterpret_cast<LPARAM>(Wide(hint).c_str()));
}

// The focused button is the one Enter presses; the page's default again once the focus has
// left the buttons.
void TWin32MainForm::OnButtonFocus(TControl button, bool focused) {
  // The button's parent is taken as its page, and the page's default button is looked up by that
  // control.
  const TControl page = ControlDesc(button).parent;
  TControl defaultButton = TControl::None;
  for (const TPageDesc& desc : MainFormDesc().pages) {
    if (desc.control == page) defaultButton = desc.defaultButton;
  }
  if (defaultButton == TControl::None || button == defaultButton) return;
  // For example, Tab onto a Back button: Back takes the default style and the page's default loses
  // it. When the focus leaves Back, it is reversed. TRUE repaints both.
  SendMessageW(Control(button), BM_SETSTYLE, focused ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  SendMessageW(Control(defaultButton), BM_SETSTYLE, focused ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON,
               TRUE);
}

void TWin32MainForm::DrawLabel(const DRAWITEMSTRUCT& item) {
  const TControl which = ControlOf(item.hwndItem);
  if (which == TControl::None) return;
  const TControlDesc& desc = ControlDesc(which);
  RECT r = item.rcItem;
  if (desc.kind == TControlKind::Picture) {
    BITMAP bitmap{};
    // Nothing is drawn if no banner bitmap is loaded.
    if (m_Banner == nullptr || GetObjectW(m_Banner, sizeof bitmap, &bitmap) == 0) return;
    const HDC source = CreateCompatibleDC(item.hDC);
    const HGDIOBJ old = SelectObject(source, m_Banner);
    // The banner is stretched to the whole control. HALFTONE mode needs the brush origin set after
    // it, as StretchBlt requires.
    SetStretchBltMode(item.hDC, HALFTONE);
    SetBrushOrgEx(item.hDC, 0, 0, nullptr);
    StretchBlt(item.hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, source, 0, 0,
               bitmap.bmWidth, bitmap.bmHeight, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
    return;
  }
  // The background is filled first, because owner-drawn statics paint everything themselves.
  FillRect(item.hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
  const std::wstring text = WindowTextOf(item.hwndItem);
  if (text.empty()) return;
  const HGDIOBJ old = SelectObject(item.hDC, FontOf(desc));
  SetBkMode(item.hDC, TRANSPARENT);
  // kDefaultColour means the system's button text colour.
  SetTextColor(item.hDC, desc.textColour != kDefaultColour ? Colour(desc.textColour)
                                                           : GetSysColor(COLOR_BTNTEXT));
  // DT_NOPREFIX shows '&' as written.
  UINT format = DT_NOPREFIX;
  if (desc.align == TAlign::Center) format |= DT_CENTER;
  if (desc.align == TAlign::Right) format |= DT_RIGHT;
  if ((desc.flags & kWrap) != 0) {
    format |= DT_WORDBREAK;
    if ((desc.flags & kTop) == 0) {
      // Wrapped text centred on the label's height, as a single line is.
      RECT measure = r;
      DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &measure,
                format | DT_CALCRECT);
      // For example, a 40 px label holding two lines, 30 px in all, moves its text down by 5.
      const int free = (r.bottom - r.top) - (measure.bottom - measure.top);
      if (free > 0) r.top += free / 2;
    }
  } else {
    // A single line sits at the top with kTop, otherwise centred on the label's height.
    format |= DT_SINGLELINE | ((desc.flags & kTop) != 0 ? DT_TOP : DT_VCENTER);
  }
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &r, format);
  SelectObject(item.hDC, old);
}

// Each device of the list with what it is beside its path; one that can't be opened greyed.
void TWin32MainForm::DrawDeviceItem(const DRAWITEMSTRUCT& item) {
  const TControl which = ControlOf(item.hwndItem);
  // operator[] adds an empty device list for a box that has none yet.
  const auto& devices = m_Devices[which];
  RECT r = item.rcItem;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  // The background is filled even when there is no item, so an empty box is painted too.
  FillRect(item.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // itemID is -1 when no item is to be drawn.
  if (item.itemID == static_cast<UINT>(-1) || item.itemID >= devices.size()) return;
  const TDeviceChoice& device = devices[item.itemID];
  std::wstring text = Wide(device.path);
  // The mark follows after three spaces, as SetDevices measures it.
  if (!device.mark.empty()) text += L"   " + Wide(device.mark);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, selected        ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                         : device.usable ? GetSysColor(COLOR_WINDOWTEXT)
                                         : GetSysColor(COLOR_GRAYTEXT));
  const HGDIOBJ old = SelectObject(item.hDC, m_FormFont);
  // The text starts 2 px in from the left.
  r.left += Scale(2, m_Dpi);
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &r,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(item.hDC, old);
  // The focus frame covers the whole item, ignoring the 2 px text inset.
  if ((item.itemState & ODS_FOCUS) != 0) DrawFocusRect(item.hDC, &item.rcItem);
}

// Read-only edits ask through WM_CTLCOLORSTATIC, and writable ones through WM_CTLCOLOREDIT. A null
// brush leaves the colours to Windows.
HBRUSH TWin32MainForm::ControlColour(HDC dc, HWND control) {
  const TControl which = ControlOf(control);
  if (which == TControl::None) return nullptr;
  const TControlDesc& desc = ControlDesc(which);
  if (desc.kind == TControlKind::Memo) {
    // Read-only or not, the page's texts stand on white.
    SetBkColor(dc, RGB(255, 255, 255));
    return m_White;
  }
  if (desc.kind == TControlKind::Label) {
    // Selectable labels are edits, so they are coloured to look like the owner-drawn labels.
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, desc.textColour != kDefaultColour ? Colour(desc.textColour)
                                                       : GetSysColor(COLOR_BTNTEXT));
    return GetSysColorBrush(COLOR_BTNFACE);
  }
  return nullptr;
}

// --- keys ---

bool TWin32MainForm::PreTranslate(MSG& msg) {
  // Only messages for the main window or its children are handled here. The log and the help pass
  // by.
  if (msg.hwnd != m_Window && !IsChild(m_Window, msg.hwnd)) return false;
  // A disabled window, for example under a message box it owns, takes no keys here.
  if (!IsWindowEnabled(m_Window)) return false;
  // Keys go to the window that has the focus: the control they are for.
  const TControl focused = ControlOf(msg.hwnd);
  const TControlKind kind =
      focused == TControl::None ? TControlKind::Client : ControlDesc(focused).kind;
  // Returning false lets WM_SYSCHAR be dispatched, so Windows opens the menu.
  if (msg.message == WM_SYSCHAR) return PressAccelerator(static_cast<wchar_t>(msg.wParam));
  if (msg.message != WM_KEYDOWN) return false;
  switch (msg.wParam) {
    case VK_RETURN: {
      if (kind == TControlKind::DeviceBox &&
          SendMessageW(Control(focused), CB_GETDROPPEDSTATE, 0, 0) != 0) {
        return false;  // the open list takes the device
      }
      // Enter and Tab in Memo1 are left to the memo.
      if (focused == TControl::Memo1) return false;
      if (kind == TControlKind::Button) {
        // Enter on a button presses that button.
        if (IsWindowEnabled(Control(focused))) {
          const TCommand command = ControlDesc(focused).command;
          Forward([command](auto& c) { c.Command(command); });
        }
        // Returns true even for a disabled button, so Enter on it presses nothing else.
        return true;
      }
      // Anywhere else, Enter presses the page's default button.
      PressDefault();
      return true;
    }
    case VK_TAB:
      if (focused == TControl::Memo1) return false;
      // A negative GetKeyState means Shift is held, so Tab moves backwards.
      MoveFocus(GetKeyState(VK_SHIFT) < 0);
      return true;
    case VK_UP:
    case VK_LEFT:
    case VK_DOWN:
    case VK_RIGHT:
      // Arrows are left to edits and combo boxes, and move only within the radio group. Up or left
      // steps back, down or right steps forward.
      if (kind != TControlKind::RadioButton) return false;
      MoveRadio(Control(focused), msg.wParam == VK_UP || msg.wParam == VK_LEFT ? -1 : 1);
      return true;
    default:
      return false;
  }
}

void TWin32MainForm::PressDefault() {
  const TControl button = PageDesc(m_Page).defaultButton;
  const HWND window = Control(button);
  // A hidden or disabled default button does nothing.
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return;
  const TCommand command = ControlDesc(button).command;
  Forward([command](auto& c) { c.Command(command); });
}

// Alt and a button's letter presses that button of the page; any other letter is the menu's.
bool TWin32MainForm::PressAccelerator(wchar_t letter) {
  // The key is compared in lower case.
  const wchar_t key = static_cast<wchar_t>(towlower(letter));
  const TControl page = PageDesc(m_Page).control;
  for (const TControlDesc& desc : MainFormDesc().controls) {
    // Only buttons whose parent is the current page are candidates, so buttons inside a group box
    // are not.
    if (desc.parent != page || desc.kind != TControlKind::Button) continue;
    if (AcceleratorOf(desc.text) != key) continue;
    const HWND window = Control(desc.id);
    // An unusable match is skipped, and the search goes on to any later button with the same
    // letter.
    if (!IsWindowVisible(window) || !IsWindowEnabled(window)) continue;
    const TCommand command = desc.command;
    Forward([command](auto& c) { c.Command(command); });
    return true;
  }
  return false;
}

// Tab goes through the page's controls that take it, in the order of the form, and round.
void TWin32MainForm::MoveFocus(bool back) {
  const TControl page = PageDesc(m_Page).control;
  std::vector<TControl> order;
  for (const TControlDesc& desc : MainFormDesc().controls) {
    // Group boxes are looked through. Controls directly in the client count as well as the page's
    // own.
    TControl holder = desc.parent;
    while (holder != TControl::None && ControlDesc(holder).kind == TControlKind::GroupBox) {
      holder = ControlDesc(holder).parent;
    }
    if (holder != page && holder != TControl::Client) continue;
    const HWND window = Control(desc.id);
    // Skipped are the client itself, controls without WS_TABSTOP, and hidden or disabled ones.
    // Controls on hidden pages count as hidden.
    if (window == m_Window || (GetWindowLongW(window, GWL_STYLE) & WS_TABSTOP) == 0 ||
        !IsWindowVisible(window) || !IsWindowEnabled(window)) {
      continue;
    }
    order.push_back(desc.id);
  }
  if (order.empty()) return;
  // ControlOf maps a combo box's inner edit to the box.
  const auto at = std::find(order.begin(), order.end(), ControlOf(GetFocus()));
  std::size_t next = 0;
  if (at == order.end()) {
    // With the focus outside the cycle, Tab starts at the first stop and Shift+Tab at the last.
    next = back ? order.size() - 1 : 0;
  } else {
    const auto i = static_cast<std::size_t>(at - order.begin());
    // The order wraps around. For example, with 4 stops, going back from index 0 gives (0 + 4 - 1)
    // % 4 = 3.
    next = back ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
  }
  const HWND window = Control(order[next]);
  SetFocus(window);
  // A single-line edit gets all its text selected, as in a dialog.
  if (IsClass(window, WC_EDITW) && (GetWindowLongW(window, GWL_STYLE) & ES_MULTILINE) == 0) {
    SendMessageW(window, EM_SETSEL, 0, -1);
  }
}

void TWin32MainForm::MoveRadio(HWND from, int step) {
  const int row = PortRowOf(ControlOf(from));
  // A PortRowOf of 0 means the control is not one of the four port items.
  if (row == 0) return;
  // The rows cycle from 1 to 4. For example, row 1 with step -1 gives (0 - 1 + 4) % 4 + 1 = 4, and
  // row 4 with step +1 gives (3 + 1 + 4) % 4 + 1 = 1.
  const int next = (row - 1 + step + 4) % 4 + 1;
  SetFocus(Control(PortItem(next)));
  // Moving also checks the item, as in a Windows radio group.
  SetChecked(PortItem(next), true);
}

// --- closing ---

void TWin32MainForm::OnClose() {
  // If CloseQuery says no, the window stays open.
  if (m_Controller && !m_Controller->CloseQuery()) return;
  if (m_Controller) m_Controller->Closing();
  // The controller goes before the controls it speaks to.
  m_Controller.reset();
  for (const TTimerDesc& timer : MainFormDesc().timers) {
    // The timer ids are the values plus one, as StartTimer sets them.
    KillTimer(m_Window, static_cast<UINT_PTR>(timer.id) + 1);
  }
  // The owned forms are destroyed before the main window.
  m_Help.reset();
  m_Log.reset();
  // DestroyWindow leads to WM_DESTROY and PostQuitMessage, which ends Run. The destructor then
  // finds the window already gone.
  DestroyWindow(m_Window);
}

// --- the view ---

void TWin32MainForm::ShowPage(TWizardPage page) {
  const TPageDesc& desc = PageDesc(page);
  const HWND shown = Control(desc.control);
  for (const TPageDesc& other : MainFormDesc().pages) {
    // Pages that share this page's panel stay shown.
    if (other.control != desc.control) ShowWindow(Control(other.control), SW_HIDE);
  }
  ShowWindow(shown, SW_SHOW);
  // m_Page is what Enter, Tab and Alt letters work on.
  m_Page = page;
  // The focus left with the old page; without a new one Enter would go nowhere.
  const HWND focus = Control(desc.focus);
  // The focus is set only when this window is active. Otherwise WM_ACTIVATE restores it from
  // m_LastFocus.
  if (GetActiveWindow() == m_Window) {
    SetFocus(focus);
  } else {
    m_LastFocus = focus;
  }
}

void TWin32MainForm::SetText(TControl control, const std::string& text) {
  const TControlDesc& desc = ControlDesc(control);
  const HWND window = Control(control);
  switch (desc.kind) {
    case TControlKind::Edit:
      SetWindowTextW(window, Wide(text).c_str());
      // With kShowStart, the caret goes to the start, so a long text shows its beginning.
      if ((desc.flags & kShowStart) != 0) {
        SendMessageW(window, EM_SETSEL, 0, 0);
        SendMessageW(window, EM_SCROLLCARET, 0, 0);
      }
      break;
    case TControlKind::DeviceBox: {
      // As in OnCommand, the flag keeps the change from being reported as typing.
      // DeviceTextChanged is reported once afterwards.
      m_SettingDevice = true;
      SetWindowTextW(window, Wide(text).c_str());
      m_SettingDevice = false;
      const int n = PortRowOf(control);
      Forward([n](auto& c) { c.DeviceTextChanged(n); });
      break;
    }
    case TControlKind::StatusPart:
      // Part 0 holds the message. Any other status part is the right part.
      if (control == MainFormDesc().statusBar.message) {
        SendMessageW(window, SB_SETTEXTW, 0 | SBT_NOBORDERS,
                     reinterpret_cast<LPARAM>(Wide(text).c_str()));
      } else {
        // The right part is resized to the new text before the text is set, because
        // LayoutStatusParts measures m_TimeLeft.
        m_TimeLeft = text;
        LayoutStatusParts();
        SendMessageW(window, SB_SETTEXTW, 1 | SBT_NOBORDERS,
                     reinterpret_cast<LPARAM>(Wide(text).c_str()));
      }
      break;
    case TControlKind::Memo:
      SetWindowTextW(window, MemoText(text).c_str());
      break;
    default:
      SetWindowTextW(window, Wide(text).c_str());
      // Owner-drawn labels repaint only when invalidated.
      InvalidateRect(window, nullptr, TRUE);
      if (desc.fitHeightMax > 0) FitHeight(desc);
      break;
  }
}

std::string TWin32MainForm::Text(TControl control) const {
  switch (ControlDesc(control).kind) {
    case TControlKind::Edit:
    case TControlKind::DeviceBox:
    case TControlKind::Label:
      // Only edits, device boxes and labels are read, and every other kind yields an empty string.
      return Narrow(WindowTextOf(Control(control)));
    default:
      return {};
  }
}

void TWin32MainForm::SetTextKeepingEnd(TControl control, const std::string& head,
                                       const std::string& tail) {
  const HWND label = Control(control);
  const std::wstring h = Wide(head);
  const std::wstring t = Wide(tail);
  const std::wstring line = h + t;
  RECT r;
  GetClientRect(label, &r);
  const HDC dc = GetDC(label);
  const HGDIOBJ old = SelectObject(dc, FontOf(ControlDesc(control)));
  std::wstring shown = line;
  // For example, the head "Image: " with the tail "C:\a\b\c.bin" may become "Image: …\b\c.bin".
  // The head always stays whole.
  if (!t.empty() && TextWidth(dc, line) > r.right) {
    // The tail gives way from its start, one character at a time, until the line fits.
    std::size_t cut = 0;
    do {
      ++cut;
      shown = h + L"\u2026" + t.substr(cut);
    } while (cut < t.size() && TextWidth(dc, shown) > r.right);
  }
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowTextW(label, shown.c_str());
  InvalidateRect(label, nullptr, TRUE);
  // The tip shows the full text.
  SetToolTip(control, head + tail);
}

void TWin32MainForm::SetToolTip(TControl control, const std::string& text) {
  // m_ToolTips keeps each control's text by id.
  m_ToolTips[control] = text;
  const std::wstring wide = Wide(text);
  std::vector<HWND> tools = {Control(control)};
  if (ControlDesc(control).kind == TControlKind::DeviceBox) {
    // The pointer over the box's edit field is over the edit field's window.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(Control(control), &info) && info.hwndItem != nullptr) {
      tools.push_back(info.hwndItem);
    }
  }
  for (const HWND tool : tools) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // TTF_IDISHWND makes uId the tool's window, and TTF_SUBCLASS lets the tip watch that window's
    // mouse messages itself.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    // With TTF_IDISHWND, hwnd must be the parent of the tool's window.
    ti.hwnd = GetParent(tool);
    ti.uId = reinterpret_cast<UINT_PTR>(tool);
    ti.lpszText = const_cast<wchar_t*>(wide.c_str());
    TTTOOLINFOW known = ti;
    // With a null text pointer, the query writes no text into the copy.
    known.lpszText = nullptr;
    const bool exists =
        SendMessageW(m_ToolTip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&known)) != 0;
    // A tool that already exists gets its text updated, instead of being added a second time.
    SendMessageW(m_ToolTip, exists ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0,
                 reinterpret_cast<LPARAM>(&ti));
  }
}

void TWin32MainForm::SetVisible(TControl control, bool visible) {
  // SW_SHOWNA shows the control without activating it.
  ShowWindow(Control(control), visible ? SW_SHOWNA : SW_HIDE);
}

void TWin32MainForm::SetChecked(TControl control, bool checked) {
  if (checked) {
    // Checking one port item unchecks the other three. Only the checked item remains a Tab stop.
    for (int n = 1; n <= 4; ++n) {
      const HWND item = Control(PortItem(n));
      const bool on = PortItem(n) == control;
      SendMessageW(item, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
      const LONG style = GetWindowLongW(item, GWL_STYLE);
      SetWindowLongW(item, GWL_STYLE, on ? style | WS_TABSTOP : style & ~WS_TABSTOP);
    }
    return;
  }
  SendMessageW(Control(control), BM_SETCHECK, BST_UNCHECKED, 0);
  // With none checked, Tab stops at the first.
  bool any = false;
  // If no item is left checked, the first one becomes a Tab stop, so Tab can still reach the
  // group.
  for (int n = 1; n <= 4; ++n) any = any || Checked(PortItem(n));
  if (!any) {
    const HWND first = Control(PortItem(1));
    SetWindowLongW(first, GWL_STYLE, GetWindowLongW(first, GWL_STYLE) | WS_TABSTOP);
  }
}

bool TWin32MainForm::Checked(TControl control) const {
  return SendMessageW(Control(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWin32MainForm::SetBar(TControl bar, int position, int maximum) {
  const HWND window = Control(bar);
  // The range is set before the position, so the position is checked against the new range.
  SendMessageW(window, PBM_SETRANGE32, 0, maximum);
  SendMessageW(window, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TWin32MainForm::SetDevices(TControl box, const std::vector<TDeviceChoice>& devices) {
  const HWND combo = Control(box);
  // What the user has typed survives the new list, caret and all.
  const std::wstring text = WindowTextOf(combo);
  // CB_GETEDITSEL gives the selection's start in the low word and its end in the high word.
  const auto selection = static_cast<DWORD>(SendMessageW(combo, CB_GETEDITSEL, 0, 0));
  m_Devices[box] = devices;
  // While the list is rebuilt, edit changes are not reported as typing.
  m_SettingDevice = true;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  RECT r;
  GetWindowRect(combo, &r);
  // The dropped list is never narrower than the box.
  int widest = r.right - r.left;
  const HDC dc = GetDC(combo);
  const HGDIOBJ old = SelectObject(dc, m_FormFont);
  for (const TDeviceChoice& device : devices) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(device.path).c_str()));
    const std::wstring shown = Wide(device.path) + L"   " + Wide(device.mark);
    // The list is as wide as the widest path and mark, plus 32 px at 100 %. For example, 300 px of
    // text at 150 % gives 300 + 48 = 348.
    widest = std::max(widest, TextWidth(dc, shown) + Scale(32, m_Dpi));
  }
  SelectObject(dc, old);
  ReleaseDC(combo, dc);
  // Long names are read in full in the list, wider than the box.
  SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest), 0);
  SetWindowTextW(combo, text.c_str());
  // The saved text and selection are put back after the reset.
  SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(LOWORD(selection), HIWORD(selection)));
  m_SettingDevice = false;
}

bool TWin32MainForm::DeviceListOpen() const {
  // Returns true if any of the four device boxes has its list open.
  for (int n = 1; n <= 4; ++n) {
    if (SendMessageW(Control(PortDevice(n)), CB_GETDROPPEDSTATE, 0, 0) != 0) return true;
  }
  return false;
}

void TWin32MainForm::SetMenuItem(TMenuItem item, bool visible, bool enabled) {
  // The item's enum value is its index in m_Menu. The change shows only when the popup is next
  // rebuilt, as it opens.
  TMenuState& state = m_Menu[static_cast<std::size_t>(item)];
  state.visible = visible;
  state.enabled = enabled;
}

void TWin32MainForm::SetMenuCaption(TMenuItem item, const std::string& caption) {
  m_Menu[static_cast<std::size_t>(item)].caption = caption;
}

bool TWin32MainForm::ShowMessage(const TMessage& message) {
  // The buttons default to OK alone.
  UINT flags = MB_OK;
  if (message.buttons == TMessage::TButtons::OkCancel) flags = MB_OKCANCEL;
  if (message.buttons == TMessage::TButtons::YesNo) flags = MB_YESNO;
  switch (message.icon) {
    case TMessage::TIcon::Information:
      flags |= MB_ICONINFORMATION;
      break;
    case TMessage::TIcon::Exclamation:
      flags |= MB_ICONEXCLAMATION;
      break;
    case TMessage::TIcon::Error:
      flags |= MB_ICONERROR;
      break;
    case TMessage::TIcon::None:
      break;
  }
  const int answer =
      MessageBoxW(m_Window, Wide(message.text).c_str(), Wide(message.caption).c_str(), flags);
  // Only OK or Yes gives true. Cancel, No, closing the box, or a failed MessageBoxW (0) give
  // false.
  return answer == IDOK || answer == IDYES;
}

TFileChoice TWin32MainForm::ChooseImageFile(const std::optional<std::string>& directory) {
  // "Name (*.bin *.dl)" shows the name and takes the patterns between the brackets.
  std::wstring filter;
  for (const std::string& entry : FileDialogFilters()) {
    // The last brackets in the entry are used. For example, "Images (*.bin *.dl)" gives
    // "*.bin;*.dl". An entry without brackets gets "*.*".
    const std::size_t open = entry.rfind('(');
    const std::size_t close = entry.rfind(')');
    std::string patterns = open != std::string::npos && close > open
                               ? entry.substr(open + 1, close - open - 1)
                               : std::string("*.*");
    std::replace(patterns.begin(), patterns.end(), ' ', ';');
    // Each name and its patterns end with a NUL.
    filter += Wide(entry) + L'\0' + Wide(patterns) + L'\0';
  }
  // A second NUL ends the whole list.
  filter += L'\0';
  TFileChoice choice;
  const std::optional<std::wstring> file =
      AskFileName(m_Window, {.filter = filter,
                             .directory = directory ? Wide(*directory) : std::wstring(),
                             .suffix = Wide(FileDialogDefaultSuffix())});
  if (file) choice.file = Narrow(*file);
  // The dialog leaves the process in the folder it was left in.
  std::wstring current(32768, L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
  // If the buffer is too small, GetCurrentDirectoryW returns the size it needs, and on failure it
  // returns 0. Either way the directory is left empty.
  current.resize(length < current.size() ? length : 0);
  // The directory is reported even when no file was chosen.
  choice.directory = Narrow(current);
  return choice;
}

void TWin32MainForm::StartTimer(TTimer timer) {
  // The id is the timer's value plus one, which Handle maps back. Setting the same id again
  // replaces the running timer.
  SetTimer(m_Window, static_cast<UINT_PTR>(timer) + 1,
           static_cast<UINT>(TimerDesc(timer).intervalMs), nullptr);
}

void TWin32MainForm::StopTimer(TTimer timer) {
  KillTimer(m_Window, static_cast<UINT_PTR>(timer) + 1);
}

void TWin32MainForm::PaintNow() {
  // Pending invalid regions of the window and all its children are painted at once, without
  // waiting for the message loop.
  RedrawWindow(m_Window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TWin32MainForm::AppendLog(std::string_view line) {
  // After OnClose has reset the log, lines are dropped.
  if (m_Log) m_Log->AppendLine(line);
}

void TWin32MainForm::ShowLog() {
  if (m_Log) m_Log->Show();
}

void TWin32MainForm::ShowHelp(THelpEntry entry) {
  // The help window is created on first use and kept, so later calls reuse it.
  if (!m_Help) m_Help = std::make_unique<TWin32HelpWindow>(m_Instance, m_Window);
  m_Help->Show(entry);
}

void TWin32MainForm::ShowAbout() {
  // The About box runs modally on the stack, and Run returns when it closes.
  TWin32AboutBox about(m_Instance, m_Window);
  about.Run();
}

void TWin32MainForm::Close() {
  // Posted, so the close runs through OnClose from the message loop after the current handler
  // returns.
  PostMessageW(m_Window, WM_CLOSE, 0, 0);
}

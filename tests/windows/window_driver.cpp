// window-driver: drives brevant.exe as a user does, from another program of the same Windows
// (or Wine prefix): it finds the window's controls by the form's description (their ids) and
// clicks, types and presses keys on them with the messages a mouse and a keyboard send, and
// reads back what the window shows.
//
// It reads one command per line on standard input and answers each with one line
// "R<n> <answer>" on standard output, n counting the commands from 1. Texts are UTF-8.
//
//   window                  waits for a main window not seen before and drives it: "<index>"
//   use INDEX               drives a window seen before
//   page                    the wizard page shown ("pgWelcome")
//   wait-page NAME MS       waits until that page shows: "NAME", else "timeout <page shown>"
//   text NAME | visible NAME | checked NAME | enabled NAME    a control's text or state
//   bar N                   progress bar N (1..3): "<position> <maximum>"
//   status                  the status bar's message
//   items NAME              a device box's list: "<path>|<path>|..."
//   click NAME              a click on a button or radio item
//   type NAME TEXT          TEXT typed into an edit or device box, character by character
//   replace NAME TEXT       the same over what the field holds
//   key NAME KEY            a key (Return, Escape, Tab, Down, Up) pressed in the control
//   choose NAME TEXT        the entry TEXT chosen from a device box's list
//   drop NAME               opens a device box's list
//   focus                   the control with the keyboard focus
//   press KEY               a key pressed on the keyboard: it goes to the control with the focus
//   alt LETTER              Alt and a letter pressed on the keyboard
//   menu MENU               opens the menu (File1, HelpMenu) with Alt and its letter
//   pick ITEM               with a menu open: chooses the item (Open1, Recent1, Logboek1, ...)
//                           with the keys a user presses
//   dialog MS               waits for a message box or dialog: "<caption>|<text>"
//   answer ID               presses the dialog's button ID (1 OK, 2 Cancel, 6 Yes, 7 No)
//   file-dialog MS PATH     waits for a file dialog, types PATH as the name, presses OK
//   close                   closes the window with its close box
//   gone MS                 waits until the window has gone: "gone", else "timeout"
//   form CLASS MS           waits for another form of the program (BrevantLog, BrevantAbout,
//                           BrevantHelp) to show: "<caption>"; form-gone CLASS MS until it
//                           has gone; a form's child by id:
//   form-text CLASS ID      the text of its child ID
//   form-click CLASS ID     a click on its child ID
//   form-type CLASS ID TEXT TEXT typed into its child ID
//   form-list CLASS ID      a list box's entries: "<entry>|..."
//   serialcomm NAME PORT    lists PORT in the system's serial device map under NAME; an empty
//                           PORT takes it out again
//   quit

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/forms_win32.h"
#include "app/win32/mainform_win32.h"
#include "platform/win32/utf16_win32.h"
#include "wizard/form.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<HWND> g_Known;
std::size_t g_Before = 0;  // how many of them were there before the driver
HWND g_Window = nullptr;
HWND g_Menu = nullptr;  // the open menu's window

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A message the window answers; a window that hangs gives 0 after a while instead of holding
// the driver for good.
LRESULT Ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 10000, &result)) {
    std::fprintf(stderr, "window-driver: no answer to message %#x\n", message);
    return 0;
  }
  return static_cast<LRESULT>(result);
}

template <typename F>
bool WaitFor(int ms, F done) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    Pause(20);
  }
}

std::string TextOf(HWND window) {
  // WM_GETTEXT crosses into the window's process; GetWindowText would not ask it.
  const auto length = Ask(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto got = Ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return Utf8FromWide(text);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128];
  const int length = GetClassNameW(window, name, 128);
  return std::wstring(name, length > 0 ? length : 0);
}

bool ByName(const std::string& name, TControl* id) {
  for (const TControlDesc& desc : MainFormDesc().controls) {
    if (name == desc.name) {
      *id = desc.id;
      return true;
    }
  }
  return false;
}

// A child of `parent` by its id; the parts of a device box have ids of their own (its edit
// field 1001) and are passed over.
HWND FindChild(HWND parent, int id) {
  std::pair<int, HWND> search(id, nullptr);
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<std::pair<int, HWND>*>(data);
        if (GetDlgCtrlID(child) != s->first || ClassOf(GetParent(child)) == L"ComboBox") {
          return TRUE;
        }
        s->second = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

// A control of the window by its name in the form: its id is the form's.
HWND Control(const std::string& name) {
  TControl id = TControl::None;
  if (g_Window == nullptr || !ByName(name, &id)) return nullptr;
  if (id == TControl::Client) return g_Window;
  return FindChild(g_Window, TWin32MainForm::kControlIdBase + static_cast<int>(id));
}

// Where keys for a control go: a device box's edit field.
HWND KeyTarget(HWND control) {
  if (ClassOf(control) == L"ComboBox") {
    if (const HWND edit = FindWindowExW(control, nullptr, L"Edit", nullptr)) return edit;
  }
  return control;
}

std::vector<HWND> MainWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        if (ClassOf(window) == TWin32MainForm::kClassName && IsWindowVisible(window)) {
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::string PageShown() {
  for (const TPageDesc& page : MainFormDesc().pages) {
    const HWND window = Control(ControlDesc(page.control).name);
    if (window != nullptr && IsWindowVisible(window)) return ControlDesc(page.control).name;
  }
  return "none";
}

LPARAM KeyData(UINT vk, bool up, bool alt = false) {
  const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  LPARAM data = 1 | (static_cast<LPARAM>(scan) << 16);
  if (alt) data |= 1 << 29;
  if (up) data |= (1u << 30) | (1u << 31);
  return data;
}

void PressKey(HWND target, UINT vk) {
  PostMessageW(target, WM_KEYDOWN, vk, KeyData(vk, false));
  PostMessageW(target, WM_KEYUP, vk, KeyData(vk, true));
}

UINT KeyCode(const std::string& key) {
  if (key == "Return") return VK_RETURN;
  if (key == "Escape") return VK_ESCAPE;
  if (key == "Tab") return VK_TAB;
  if (key == "Down") return VK_DOWN;
  if (key == "Up") return VK_UP;
  return 0;
}

// The window of the program's thread that has the keyboard focus.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) &&
      info.hwndFocus != nullptr) {
    return info.hwndFocus;
  }
  return window;
}

void TypeText(HWND target, const std::string& text) {
  for (wchar_t c : WideFromUtf8(text)) PostMessageW(target, WM_CHAR, c, 1);
}

// Top-level windows of the program's thread of this class (a dialog is "#32770").
HWND ThreadWindow(const wchar_t* windowClass) {
  struct TSearch {
    const wchar_t* windowClass;
    HWND found;
  } search{windowClass, nullptr};
  EnumThreadWindows(
      GetWindowThreadProcessId(g_Window, nullptr),
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        if (ClassOf(window) == s->windowClass && IsWindowVisible(window)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The entries of a list box or a combo box's list, "<entry>|...".
std::string Entries(HWND list, UINT count, UINT length, UINT text) {
  std::string entries;
  const auto n = Ask(list, count, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::wstring entry(static_cast<std::size_t>(Ask(list, length, i, 0)) + 1, L'\0');
    const auto got = Ask(list, text, i, reinterpret_cast<LPARAM>(entry.data()));
    entry.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    if (!entries.empty()) entries += "|";
    entries += Utf8FromWide(entry);
  }
  return entries;
}

std::string DialogText(HWND dialog) {
  std::string longest;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != L"Static") continue;
    const std::string text = TextOf(child);
    if (text.size() > longest.size()) longest = text;
  }
  return longest;
}

bool SetSerialComm(const std::string& name, const std::string& port) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                      REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring value = WideFromUtf8(name);
  LONG result = ERROR_SUCCESS;
  if (port.empty()) {
    result = RegDeleteValueW(key, value.c_str());
  } else {
    const std::wstring data = WideFromUtf8(port);
    result =
        RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// The rest of the line after `count` words.
std::string Rest(const std::string& line, int count) {
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return line.substr(at);
}

HWND Form(const std::string& windowClass) {
  return ThreadWindow(WideFromUtf8(windowClass).c_str());
}

std::string Run(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "window") {
    HWND found = nullptr;
    const bool ok = WaitFor(30000, [&] {
      for (HWND w : MainWindows()) {
        if (std::find(g_Known.begin(), g_Known.end(), w) == g_Known.end()) found = w;
      }
      return found != nullptr;
    });
    if (!ok) return "timeout";
    g_Known.push_back(found);
    g_Window = found;
    // Until the first page is painted the window may not take input yet.
    WaitFor(10000, [] { return PageShown() != "none"; });
    return std::to_string(g_Known.size() - 1 - g_Before);
  }
  if (command == "use") {
    std::size_t index = 0;
    words >> index;
    if (g_Before + index >= g_Known.size()) return "error no such window";
    g_Window = g_Known[g_Before + index];
    return "ok";
  }
  if (command == "serialcomm") {
    std::string name, port;
    words >> name >> port;
    return SetSerialComm(name, port) ? "ok" : "error";
  }
  if (command == "quit") return "bye";
  if (g_Window == nullptr) return "error no window";

  if (command == "page") return PageShown();
  if (command == "wait-page") {
    std::string name;
    int ms = 0;
    words >> name >> ms;
    return WaitFor(ms, [&] { return PageShown() == name; }) ? name : "timeout " + PageShown();
  }
  if (command == "status") {
    return TextOf(Control(ControlDesc(MainFormDesc().statusBar.message).name));
  }
  if (command == "bar") {
    int n = 0;
    words >> n;
    const HWND bar = Control(ControlDesc(ProgressBar(n)).name);
    if (bar == nullptr) return "error no bar";
    return std::to_string(Ask(bar, PBM_GETPOS, 0, 0)) + " " +
           std::to_string(Ask(bar, PBM_GETRANGE, FALSE, 0));
  }
  if (command == "focus") {
    // The name of the control with the keyboard focus (a device box for its edit field).
    const HWND focus = FocusOf(g_Window);
    for (HWND w = focus; w != nullptr && w != g_Window; w = GetParent(w)) {
      if (ClassOf(GetParent(w)) == L"ComboBox") continue;  // a part of a device box
      const int id = GetDlgCtrlID(w) - TWin32MainForm::kControlIdBase;
      if (id >= 0 && id < static_cast<int>(TControl::None)) {
        return ControlDesc(static_cast<TControl>(id)).name;
      }
    }
    return "none";
  }
  if (command == "press") {
    // A key pressed on the keyboard: it goes to the window with the focus.
    std::string key;
    words >> key;
    const UINT vk = KeyCode(key);
    if (vk == 0) return "error no such key";
    PressKey(FocusOf(g_Window), vk);
    Pause(200);
    return "ok";
  }
  if (command == "close") {
    PostMessageW(g_Window, WM_CLOSE, 0, 0);
    return "ok";
  }
  if (command == "gone") {
    int ms = 0;
    words >> ms;
    return WaitFor(ms, [] { return !IsWindow(g_Window); }) ? "gone" : "timeout";
  }
  if (command == "alt") {
    std::string letter;
    words >> letter;
    const auto c = static_cast<wchar_t>(letter.empty() ? 0 : letter[0]);
    PostMessageW(FocusOf(g_Window), WM_SYSCHAR, c, KeyData(VkKeyScanW(c) & 0xFF, false, true));
    Pause(200);
    return "ok";
  }
  if (command == "menu") {
    std::string name;
    words >> name;
    wchar_t letter = 0;
    for (const TMenuItemDesc& desc : MainFormDesc().menu) {
      if (name != desc.name) continue;
      const std::string caption = desc.caption;
      const auto amp = caption.find('&');
      if (amp != std::string::npos) letter = static_cast<wchar_t>(std::tolower(caption[amp + 1]));
    }
    if (letter == 0) return "error no such menu";
    // Alt and the menu's letter, as the keyboard opens it.
    PostMessageW(g_Window, WM_SYSCHAR, letter, KeyData(VkKeyScanW(letter) & 0xFF, false, true));
    g_Menu = nullptr;
    WaitFor(5000, [] {
      g_Menu = FindWindowW(L"#32768", nullptr);
      return g_Menu != nullptr && IsWindowVisible(g_Menu);
    });
    if (g_Menu == nullptr) return "error no menu opened";
    return "ok";
  }
  if (command == "pick") {
    std::string name;
    words >> name;
    if (g_Menu == nullptr) return "error no menu open";
    // The keyboard in an open menu: an item's letter chooses it; a recent file (no letter)
    // is reached with Down from the first item, "&Open", past the separator, then Enter.
    for (const TMenuItemDesc& desc : MainFormDesc().menu) {
      if (name != desc.name) continue;
      if (desc.command == TCommand::OpenRecent) {
        for (int i = 0; i <= desc.argument; ++i) PressKey(g_Menu, VK_DOWN);
        PressKey(g_Menu, VK_RETURN);
      } else {
        const std::string caption = desc.caption;
        const auto amp = caption.find('&');
        if (amp == std::string::npos) return "error the item has no letter";
        const auto letter = static_cast<wchar_t>(std::tolower(caption[amp + 1]));
        PostMessageW(g_Menu, WM_CHAR, letter, 1);
      }
      const HWND open = g_Menu;
      g_Menu = nullptr;
      return WaitFor(3000, [open] { return !IsWindow(open) || !IsWindowVisible(open); })
                 ? "ok"
                 : "error the menu stayed open";
    }
    return "error no such item";
  }
  if (command == "dialog") {
    int ms = 0;
    words >> ms;
    HWND dialog = nullptr;
    if (!WaitFor(ms, [&] { return (dialog = ThreadWindow(L"#32770")) != nullptr; })) {
      return "timeout";
    }
    Pause(100);
    return TextOf(dialog) + "|" + DialogText(dialog);
  }
  if (command == "answer") {
    int id = 0;
    words >> id;
    const HWND dialog = ThreadWindow(L"#32770");
    if (dialog == nullptr) return "error no dialog";
    const HWND button = GetDlgItem(dialog, id);
    if (button == nullptr) return "error no such button";
    PostMessageW(button, BM_CLICK, 0, 0);
    return "ok";
  }
  if (command == "file-dialog") {
    int ms = 0;
    words >> ms;
    const std::string path = Rest(line, 2);
    HWND dialog = nullptr;
    if (!WaitFor(ms, [&] { return (dialog = ThreadWindow(L"#32770")) != nullptr; })) {
      return "timeout";
    }
    Pause(300);
    // The name field: a combo box (cmb13) in the Explorer-style dialog, an edit (edt1) in
    // the older one.
    HWND name = GetDlgItem(dialog, 0x47c);
    if (name == nullptr) name = GetDlgItem(dialog, 0x480);
    if (name == nullptr) return "error no name field";
    const std::wstring wide = WideFromUtf8(path);
    Ask(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    return WaitFor(ms, [&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }) ? "ok"
                                                                                      : "open";
  }
  if (command == "form" || command == "form-gone" || command == "form-text" ||
      command == "form-click" || command == "form-type" || command == "form-list") {
    std::string windowClass;
    words >> windowClass;
    if (command == "form-gone") {
      int ms = 0;
      words >> ms;
      return WaitFor(ms, [&] { return Form(windowClass) == nullptr; }) ? "gone" : "timeout";
    }
    if (command == "form") {
      int ms = 0;
      words >> ms;
      HWND form = nullptr;
      if (!WaitFor(ms, [&] { return (form = Form(windowClass)) != nullptr; })) return "timeout";
      return TextOf(form);
    }
    int id = 0;
    words >> id;
    const HWND form = Form(windowClass);
    if (form == nullptr) return "error no such form";
    const HWND child = FindChild(form, id);
    if (child == nullptr) return "error no such child";
    if (command == "form-text") return TextOf(child);
    if (command == "form-click") {
      PostMessageW(child, BM_CLICK, 0, 0);
      return "ok";
    }
    if (command == "form-type") {
      TypeText(child, Rest(line, 3));
      return "ok";
    }
    return Entries(child, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
  }

  // Commands on one control of the main window.
  std::string name;
  words >> name;
  const HWND control = Control(name);
  if (control == nullptr) return "error no control " + name;
  if (command == "text") return TextOf(control);
  if (command == "visible") return IsWindowVisible(control) ? "1" : "0";
  if (command == "enabled") return IsWindowEnabled(control) ? "1" : "0";
  if (command == "checked") {
    return Ask(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0";
  }
  if (command == "click") {
    PostMessageW(control, BM_CLICK, 0, 0);
    return "ok";
  }
  if (command == "type" || command == "replace") {
    const HWND target = KeyTarget(control);
    // What the field holds is marked first, so that the typing replaces it.
    if (command == "replace") Ask(target, EM_SETSEL, 0, -1);
    const std::string text = Rest(line, 2);
    TypeText(target, text);
    // Done when the field shows the last character: the window has had each key by then.
    return WaitFor(5000,
                   [&] {
                     const std::string shown = TextOf(target);
                     return command == "replace" ? shown == text
                                                 : shown.size() >= text.size() &&
                                                       shown.compare(shown.size() - text.size(),
                                                                     text.size(), text) == 0;
                   })
               ? "ok"
               : "error the field shows " + TextOf(target);
  }
  if (command == "key") {
    std::string key;
    words >> key;
    const UINT vk = KeyCode(key);
    if (vk == 0) return "error no such key";
    PressKey(KeyTarget(control), vk);
    return "ok";
  }
  if (command == "items") {
    return Entries(control, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
  }
  if (command == "drop") {
    Ask(control, CB_SHOWDROPDOWN, TRUE);
    return "ok";
  }
  if (command == "choose") {
    const std::wstring wanted = WideFromUtf8(Rest(line, 2));
    const auto index = Ask(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(wanted.c_str()));
    if (index < 0) return "error no such entry";
    // The list opens, the entry is marked, Enter takes it: as the list does for a click.
    Ask(control, CB_SHOWDROPDOWN, TRUE, 0);
    Ask(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    PressKey(KeyTarget(control), VK_RETURN);
    return WaitFor(3000, [&] { return Ask(control, CB_GETDROPPEDSTATE, 0, 0) == 0; })
               ? "ok"
               : "error the list stayed open";
  }
  return "error unknown command " + command;
}

}  // namespace

int main() {
  // Windows that were there before the driver are not the ones it is asked to drive.
  g_Known = MainWindows();
  g_Before = g_Known.size();
  std::string line;
  int n = 0;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    ++n;
    std::string answer = Run(line);
    // One line per answer: a message's line breaks are written as "\n".
    for (std::size_t at = answer.find('\n'); at != std::string::npos; at = answer.find('\n', at)) {
      answer.replace(at, 1, "\\n");
    }
    std::erase(answer, '\r');
    const std::string out = "R" + std::to_string(n) + " " + answer + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (answer == "bye") break;
  }
  return 0;
}

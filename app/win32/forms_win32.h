#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "wizard/help.h"
#include "wizard/view.h"

// The forms beside the main window, drawn with Windows' own controls from their descriptions
// (wizard/forms.h, wizard/help.h).

// The About box: shown modally, closed by OK, Enter, Escape or its close box.
class TWin32AboutBox {
 public:
  static constexpr const wchar_t* kClassName = L"BrevantAbout";
  // Control ids, for a program that drives the window.
  static constexpr int kProductNameId = 100;
  static constexpr int kIconId = 101;
  static constexpr int kVersionId = 102;
  static constexpr int kPanelId = 103;

  TWin32AboutBox(HINSTANCE instance, HWND owner);
  ~TWin32AboutBox();
  TWin32AboutBox(const TWin32AboutBox&) = delete;
  TWin32AboutBox& operator=(const TWin32AboutBox&) = delete;

  void Run();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_Owner;
  HWND m_Window = nullptr;
  HFONT m_Font = nullptr;
  HFONT m_ProductFont = nullptr;
  HICON m_Icon = nullptr;
  HBRUSH m_White = nullptr;
};

// The log: the sessions' lines in a read-only text, and a button that saves them. Created
// hidden at start; closing it hides it.
class TWin32LogForm {
 public:
  static constexpr const wchar_t* kClassName = L"BrevantLog";
  static constexpr int kSaveButtonId = 100;
  static constexpr int kMemoId = 101;

  explicit TWin32LogForm(HINSTANCE instance);
  ~TWin32LogForm();
  TWin32LogForm(const TWin32LogForm&) = delete;
  TWin32LogForm& operator=(const TWin32LogForm&) = delete;

  HWND Handle() const { return m_Window; }
  void AppendLine(std::string_view line);
  void Show();

 private:
  template <typename T>
  friend LRESULT CALLBACK FormWindowProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void AppendOneLine(std::string_view line);
  void Layout();
  void Save();
  void DrawSaveButton(const DRAWITEMSTRUCT& item);

  HWND m_Window = nullptr;
  HWND m_Button = nullptr;
  HWND m_Memo = nullptr;
  HWND m_ToolTip = nullptr;
  HFONT m_Font = nullptr;
  UINT m_Dpi = 96;
  std::deque<std::string> m_Lines;  // what is saved: the memo's lines, the first one empty
};

// The program's help: a search field and the list of topics on the left, the topic's text
// on the right, with links to other topics.
class TWin32HelpWindow {
 public:
  static constexpr const wchar_t* kClassName = L"BrevantHelp";
  static constexpr int kSearchId = 100;
  static constexpr int kTopicsId = 101;
  static constexpr int kTextId = 102;

  TWin32HelpWindow(HINSTANCE instance, HWND owner);
  ~TWin32HelpWindow();
  TWin32HelpWindow(const TWin32HelpWindow&) = delete;
  TWin32HelpWindow& operator=(const TWin32HelpWindow&) = delete;

  HWND Handle() const { return m_Window; }
  void Show(THelpEntry entry);
  bool ShowTopic(const std::string& anchor);

 private:
  template <typename T>
  friend LRESULT CALLBACK FormWindowProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK TextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleText(UINT message, WPARAM wParam, LPARAM lParam);
  void Layout();
  void FilterTopics();

  // The topic's text laid out for the text's width: pieces of one style each.
  struct TPiece {
    RECT rect;
    std::wstring text;
    HFONT font;
    std::string link;
  };
  void LayoutText();
  HFONT Font(bool bold, bool italic, bool code, int pixels);
  const TPiece* LinkAt(POINT point) const;
  void ScrollTo(int y);

  HWND m_Window = nullptr;
  HWND m_Search = nullptr;
  HWND m_Topics = nullptr;
  HWND m_Text = nullptr;
  HFONT m_Font = nullptr;
  UINT m_Dpi = 96;
  std::vector<THelpBlock> m_Blocks;
  std::vector<TPiece> m_Pieces;
  std::vector<RECT> m_Cells;  // the frames of table cells
  int m_TextHeight = 0;
  int m_Scroll = 0;
  std::map<std::tuple<bool, bool, bool, int>, HFONT> m_Fonts;
};

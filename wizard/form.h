#pragma once

#include <cstdint>
#include <span>

#include "wizard/wizard.h"

// The main window described once, for every face that draws it: each control with its kind,
// place, caption, font and manners, the menu with its hints, the status bar and the timers.
// A face creates the controls in the order of the table, at the places given, and forwards
// what the user does to the controller (wizard/controller.h). Places are in the form's own
// pixels, in the parent's client area; a face that scales for the screen scales them all
// alike. Captions are UTF-8; '&' marks the letter that Alt takes (the accelerator) and "&&"
// is a plain '&'.

// Every control of the main window, by the name it has in the form. The order is the order
// of creation, which is also the order of the Tab key and of painting.
enum class TControl : uint8_t {
  Client,        // the client area above the status bar
  PageControl1,  // the wizard: one page at a time, no tabs
  pgWelcome,
  Image1,
  Filename,
  FilenameEdit,
  Browse,
  welcomeExit,
  welcomeNext,
  pgPortConfig,
  Port,
  PortItem1,
  PortDevice1,
  PortItem2,
  PortDevice2,
  PortItem3,
  PortDevice3,
  PortItem4,
  PortDevice4,
  PortConfigBackBn,
  PortConfigNextBn,
  pgDisconnect,
  Label7,
  DisconnectText,
  DisconnBackBn,
  StartDownload,
  pgInit,
  Label1,
  Label2,
  Label8,
  InitAbortButton,
  pgWaitForResponse,
  Label3,
  WaitLine,
  WaitHint,
  downlAbort2,
  pgDownloading,
  Label4,
  DownLine,
  DownHint,
  downlAbort,
  pgOk,
  Label5,
  OK,
  pgError,
  Label6,
  ErrorCodeEdit,
  ErrorReason,
  ErrorAdvice,
  ErrorLog,
  ErrorExit,
  Restart,
  Memo1,
  GroupBox1,
  ProgTitle1,
  ProgCur1,
  ProgMax1,
  ProgressBar1,
  GroupBox2,
  ProgTitle2,
  ProgCur2,
  ProgMax2,
  ProgressBar2,
  GroupBox3,
  ProgTitle3,
  ProgCur3,
  ProgMax3,
  ProgressBar3,
  StatusLine,  // the status bar's message: the session's status text or a menu hint
  TimeLeft,    // the status bar's right-hand part: the time a download has left
  None,
};

enum class TControlKind : uint8_t {
  Client,
  PageControl,
  Page,
  Picture,      // a picture the face draws itself: TControlDesc::picture
  Label,        // text; wraps at the width when kWrap
  Edit,         // a one-line edit box
  Memo,         // a multi-line text box
  Button,       // a push button; a click runs TControlDesc::command
  GroupBox,     // a frame, with its caption when it has one
  RadioButton,  // one item of the radio group that its group box makes
  DeviceBox,    // an editable drop-down list of serial devices
  ProgressBar,  // a bar from 0 to its maximum, no text
  StatusPart,   // a part of the status bar
};

// What a click on a button or a menu item asks of the controller.
enum class TCommand : uint8_t {
  None,            // the button does nothing (InitAbortButton)
  WelcomeNext,     // check the file, then the port page
  Browse,          // the file-open dialog
  Exit,            // close the window (which asks while a download runs)
  PortBack,        // back to the welcome page
  PortNext,        // keep the devices typed, then the disconnect page
  DisconnectBack,  // back to the port page
  StartDownload,   // create, initialise and start the session
  Abort,           // abort the running session
  Ok,              // from the result page back to the start
  Restart,
  ShowLog,     // the log window
  OpenRecent,  // the recent file of index TMenuItemDesc::argument
  HelpContents,
  HelpSearch,
  HelpHowToUse,
  HelpAbout,
};

// Fonts by what they are for; the face picks its platform's sans at these sizes.
enum class TFontRole : uint8_t {
  Form,    // the form's font: sans, 8 points
  Narrow,  // the same, condensed where the font has such a face (the instruction text)
  Title,   // bold, TControlDesc::fontPixels high
};

enum class TAlign : uint8_t { Left, Center, Right };

enum class TPicture : uint8_t { None, Banner };

// A control's manners, or-ed together.
enum TControlFlag : uint16_t {
  kWrap = 1 << 0,        // a label's text wraps at its width
  kTop = 1 << 1,         // text at the top of the label rather than centred on its height
  kDefault = 1 << 2,     // the page's default button: Enter presses it
  kHidden = 1 << 3,      // hidden at start
  kReadOnly = 1 << 4,    // the user can't change the text
  kNoFocus = 1 << 5,     // never takes the keyboard focus
  kClickFocus = 1 << 6,  // takes the focus by a click only, not by Tab
  kSelectable = 1 << 7,  // a label whose text the mouse can select (to copy it)
  kChecked = 1 << 8,     // a radio item selected at start
  kShowStart = 1 << 9,   // an edit box shows the start of a text that is too long for it
  kFileName = 1 << 10,   // shows a file name: bytes the platform's file names are made of
  kWhite = 1 << 11,      // white background
};

// 0xRRGGBB; kDefaultColour leaves the platform's colour.
inline constexpr uint32_t kDefaultColour = 0xFFFFFFFF;

struct TRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct TControlDesc {
  TControl id;
  const char* name;  // the control's name, for the face's own lookups and the tests
  TControlKind kind;
  TControl parent;  // Client for the top level; a page or group box for what it holds
  TRect rect;
  const char* text = "";  // caption or initial text; '\n' separates the lines of a memo
  TFontRole font = TFontRole::Form;
  int fontPixels = 0;  // Title: the font's height in pixels
  TAlign align = TAlign::Left;
  uint16_t flags = 0;
  TCommand command = TCommand::None;
  const char* toolTip = "";
  uint32_t textColour = kDefaultColour;
  TPicture picture = TPicture::None;
  // Pixels between the frame and the text (a memo), or after the text (a status part); 0
  // leaves the platform's.
  int margin = 0;
  // A label that takes the height its text needs, up to this many pixels (1 when empty), and
  // moves the control that follows it (0: the label keeps its height).
  int fitHeightMax = 0;
  // The control whose bottom this one's top follows, `followGap` pixels lower (nothing when
  // that one is empty); this one's bottom stays at `followBottom`.
  TControl follows = TControl::None;
  int followGap = 0;
  int followBottom = 0;
};

// The page of each wizard state: the control that holds it, its default button (Enter) and
// the control that takes the keyboard focus when the page is shown.
struct TPageDesc {
  TWizardPage page;
  TControl control;
  TControl defaultButton;
  TControl focus;
};

// The menu, menu by menu: an item of kind Menu opens a menu of the menu bar, and the items
// after it, up to the next Menu, are its items.
enum class TMenuItem : uint8_t {
  File1,
  Open1,
  Separator1,
  Recent1,
  Recent2,
  Recent3,
  Recent4,
  Recent5,
  Separator2,
  Logboek1,
  Exit1,
  HelpMenu,
  HelpContentsItem,
  HelpSearchItem,
  HelpHowToUseItem,
  N3,
  HelpAboutItem,
};

enum class TMenuKind : uint8_t { Menu, Item, Separator };

struct TMenuItemDesc {
  TMenuItem id;
  const char* name;
  TMenuKind kind;
  const char* caption = "";
  const char* hint = "";  // shown in the status bar's message while the item is highlighted
  TCommand command = TCommand::None;
  int argument = 0;       // OpenRecent: the index in the recent-file list
  bool hidden = false;    // hidden at start
  bool fileName = false;  // the caption is a file name: every character shows, '&' too
};

// The timers the controller starts and stops; each tick goes to TWizardController::Tick.
enum class TTimer : uint8_t {
  Timer1,    // follows the running session
  LogDrain,  // moves the session's log lines to the log window; runs all the time
  PortPoll,  // reads the serial devices again while the port page shows
};

struct TTimerDesc {
  TTimer id;
  const char* name;
  int intervalMs;
};

struct TStatusBarDesc {
  TControl message;  // the message part, left, taking the width the right part leaves
  TControl right;    // a part at the right end, as wide as its text
  int height;
  bool sizeGrip;
};

// A progress bar's range before any session has set one: 0 to this.
inline constexpr int kBarDesignMax = 15;

struct TFormDesc {
  const char* name;
  const char* caption;
  int clientWidth;  // the status bar included, the menu bar not
  int clientHeight;
  bool resizable;
  TStatusBarDesc statusBar;
  std::span<const TControlDesc> controls;
  std::span<const TPageDesc> pages;
  std::span<const TMenuItemDesc> menu;
  std::span<const TTimerDesc> timers;
};

const TFormDesc& MainFormDesc();
const TControlDesc& ControlDesc(TControl id);
const TPageDesc& PageDesc(TWizardPage page);
const TMenuItemDesc& MenuItemDesc(TMenuItem id);
const TTimerDesc& TimerDesc(TTimer id);

// The controls of the port page's row n (1..4) and of progress group n (1..3, channel n - 1).
TControl PortItem(int n);
TControl PortDevice(int n);
TControl ProgTitle(int n);
TControl ProgCur(int n);
TControl ProgMax(int n);
TControl ProgressBar(int n);
TMenuItem RecentItem(int n);  // Recent1..Recent5
// The port row (1..4) of a PortItem or PortDevice control; 0 for any other control.
int PortRowOf(TControl id);

/*
 * Describes the main window as constant data: every control, wizard page, menu item and timer sits
 * in a table, and kMainForm ties the tables together with the window's size and status bar. Small
 * constexpr builders give pages, buttons, titles, labels and hints their shared geometry and
 * flags, while PortRow and ProgressGroup build the repeated port rows and progress groups. The
 * lookups at the end index each table by the numeric value of its enum, so every table must list
 * its entries in enum order from zero. The id helpers compute port and progress ids as offsets
 * from the first member of each group, which relies on those enum members following the same
 * pattern.
 */
#include "wizard/form.h"

#include <array>
#include <cstddef>

namespace {

// The row of buttons at the foot of every page: the default on the right.
constexpr int kButtonRowY = 154;
// Buttons are 75 wide, so the left one ends at 246 + 75 = 321 and leaves a gap of 5 before the
// right one at 326. The error page's log button at 246 - 80 = 166 ends at 241, keeping the same
// gap.
constexpr int kRightButtonX = 326;
constexpr int kLeftButtonX = 246;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
// The same size as PageControl1's rectangle, so each page fills the page control from its own
// origin.
constexpr TRect kPageRect{0, 0, 409, 185};
// Used as the text colour of Hint labels only.
constexpr uint32_t kHintColour = 0xA00000;

constexpr TControlDesc Page(TControl id, const char* name) {
  return {.id = id,
          .name = name,
          .kind = TControlKind::Page,
          .parent = TControl::PageControl1,
          .rect = kPageRect};
}

// Width and y default to the shared button row. Browse overrides y with 127 so it sits beside
// FilenameEdit, which is placed at 129 and is 22 high.
constexpr TControlDesc Button(TControl id, const char* name, TControl page, int x,
                              const char* caption, TCommand command, uint16_t flags = 0,
                              int width = kButtonWidth, int y = kButtonRowY) {
  return {.id = id,
          .name = name,
          .kind = TControlKind::Button,
          .parent = page,
          .rect = {x, y, width, kButtonHeight},
          .text = caption,
          .flags = flags,
          .command = command};
}

// The platform's sans is wider than the font the titles were set in: they wrap, not clip.
constexpr TControlDesc Title(TControl id, const char* name, TControl page, const char* text,
                             int pixels, TRect rect, TAlign align = TAlign::Left) {
  // Only Title sets a font role and pixel size among these builders. The caller picks the size: 20
  // for the longer text on the wait page and 24 everywhere else.
  return {.id = id,
          .name = name,
          .kind = TControlKind::Label,
          .parent = page,
          .rect = rect,
          .text = text,
          .font = TFontRole::Title,
          .fontPixels = pixels,
          .align = align,
          .flags = kWrap};
}

// A plain label with no font role; its text defaults to empty, which is how WaitLine, DownLine and
// the progress labels start.
constexpr TControlDesc Label(TControl id, const char* name, TControl parent, TRect rect,
                             const char* text = "", TAlign align = TAlign::Left,
                             uint16_t flags = 0) {
  return {.id = id,
          .name = name,
          .kind = TControlKind::Label,
          .parent = parent,
          .rect = rect,
          .text = text,
          .align = align,
          .flags = flags};
}

// A hint that must stand out from the page's other texts; shown only when it applies.
constexpr TControlDesc Hint(TControl id, const char* name, TControl page, TRect rect) {
  // Hints start hidden, wrap their text and keep it at the top of the rectangle. No text is set
  // here, so each hint starts empty.
  return {.id = id,
          .name = name,
          .kind = TControlKind::Label,
          .parent = page,
          .rect = rect,
          .flags = kWrap | kTop | kHidden,
          .textColour = kHintColour};
}

// n runs 1..4, and i = n - 1 picks its strings and position. Rows stand 29 apart, so row 3 has its
// radio button at y 22 + 58 = 80 and its device box at 79. Only row 1 starts checked. Item ids
// step by two from PortItem1 and device ids by two from PortDevice1, so listing item then device
// for each row keeps kControls in the interleaved id order that ById needs.
constexpr TControlDesc PortRow(int n, bool item) {
  const int i = n - 1;
  constexpr const char* kItems[] = {"Com 1:", "Com 2:", "Com 3:", "Com 4:"};
  constexpr const char* kItemNames[] = {"PortItem1", "PortItem2", "PortItem3", "PortItem4"};
  constexpr const char* kDeviceNames[] = {"PortDevice1", "PortDevice2", "PortDevice3",
                                          "PortDevice4"};
  constexpr const char* kDeviceTips[] = {"Apparaat voor Com 1:", "Apparaat voor Com 2:",
                                         "Apparaat voor Com 3:", "Apparaat voor Com 4:"};
  if (item) {
    return {.id = static_cast<TControl>(static_cast<int>(TControl::PortItem1) + 2 * i),
            .name = kItemNames[i],
            .kind = TControlKind::RadioButton,
            .parent = TControl::Port,
            .rect = {12, 22 + i * 29, 64, 22},
            .text = kItems[i],
            .flags = static_cast<uint16_t>(n == 1 ? kChecked : 0)};
  }
  return {.id = static_cast<TControl>(static_cast<int>(TControl::PortDevice1) + 2 * i),
          .name = kDeviceNames[i],
          .kind = TControlKind::DeviceBox,
          .parent = TControl::Port,
          .rect = {84, 21 + i * 29, 300, 24},
          .toolTip = kDeviceTips[i]};
}

// Progress group n: the channel's title centred at the top, position left and maximum right
// under it, the bar at the bottom.
constexpr std::array<TControlDesc, 5> ProgressGroup(int n) {
  // Tops of the three group boxes in the client area; all lie below the page control, which ends
  // at y 185.
  constexpr int kTops[] = {190, 257, 321};
  constexpr const char* kNames[][5] = {
      {"GroupBox1", "ProgTitle1", "ProgCur1", "ProgMax1", "ProgressBar1"},
      {"GroupBox2", "ProgTitle2", "ProgCur2", "ProgMax2", "ProgressBar2"},
      {"GroupBox3", "ProgTitle3", "ProgCur3", "ProgMax3", "ProgressBar3"},
  };
  const int i = n - 1;
  // Each group takes five consecutive ids from GroupBox1: k 0 is the box, 1 the title, 2 the
  // position, 3 the maximum and 4 the bar. Group 2's bar is GroupBox1 + 5 + 4 = GroupBox1 + 9.
  const auto id = [i](int k) {
    return static_cast<TControl>(static_cast<int>(TControl::GroupBox1) + 5 * i + k);
  };
  const TControl group = id(0);
  return {{
      {.id = group,
       .name = kNames[i][0],
       .kind = TControlKind::GroupBox,
       .parent = TControl::Client,
       .rect = {7, kTops[i], 410, 56}},
      Label(id(1), kNames[i][1], group, {8, 4, 393, 14}, "", TAlign::Center),
      Label(id(2), kNames[i][2], group, {9, 18, 44, 14}),
      Label(id(3), kNames[i][3], group, {363, 18, 37, 14}, "", TAlign::Right),
      {.id = id(4),
       .name = kNames[i][4],
       .kind = TControlKind::ProgressBar,
       .parent = group,
       .rect = {9, 34, 391, 16}},
  }};
}

const char* const kInstructions =
    "1. Kies de te downloaden\n"
    "    Telvora file.\n"
    "    Klik volgende om verder te gaan.\n"
    "\n"
    "2. Controlleer of de juiste\n"
    "    COM-poort is geselecteerd.\n"
    "    Klik volgende om verder te gaan.\n"
    "\n"
    "3. Trek de stekker uit het\n"
    "    stopcontact en sluit de seriele\n"
    "    kabel aan tussen de PC\n"
    "    en de Telvora.\n"
    "    Klik volgende om verder te gaan.\n"
    "\n"
    "4. Wacht tot de bestanden klaar zijn.\n"
    "    (.dl-bestanden zijn snel klaar)\n"
    "\n"
    "5. Steek de Telvora in het\n"
    "    stopcontact, wanneer dit vermeld\n"
    "    wordt.\n"
    "\n"
    "6. Wacht tot het downloaden klaar\n"
    "    is. (meestal 15 minuten)\n"
    "\n"
    "7. De Telvora is nu klaar om\n"
    "    gebruikt te worden met de nieuwe\n"
    "    software.";

using C = TControl;
using K = TCommand;

// Built once. Their fifteen entries are copied into kControls one by one, group after group, which
// keeps them in the enum order ById needs.
const auto kProgress1 = ProgressGroup(1);
const auto kProgress2 = ProgressGroup(2);
const auto kProgress3 = ProgressGroup(3);

// Index k must hold the control whose TControl value is k, since ControlDesc reads this table by
// that value. The client's height, 415 - 23 = 392, is the form's client height less the status
// bar's 23.
const TControlDesc kControls[] = {
    {.id = C::Client,
     .name = "Client",
     .kind = TControlKind::Client,
     .parent = C::None,
     .rect = {0, 0, 611, 415 - 23}},
    {.id = C::PageControl1,
     .name = "PageControl1",
     .kind = TControlKind::PageControl,
     .parent = C::Client,
     .rect = {8, 0, 409, 185}},

    // The image to download.
    Page(C::pgWelcome, "pgWelcome"),
    {.id = C::Image1,
     .name = "Image1",
     .kind = TControlKind::Picture,
     .parent = C::pgWelcome,
     .rect = {3, 2, 402, 111},
     .picture = TPicture::Banner},
    Label(C::Filename, "Filename", C::pgWelcome, {6, 114, 200, 14}, "Bestandsnaam:"),
    {.id = C::FilenameEdit,
     .name = "FilenameEdit",
     .kind = TControlKind::Edit,
     .parent = C::pgWelcome,
     .rect = {6, 129, 312, 22},
     .flags = kFileName},
    Button(C::Browse, "Browse", C::pgWelcome, kRightButtonX, "Bladeren", K::Browse, 0, kButtonWidth,
           127),
    Button(C::welcomeExit, "welcomeExit", C::pgWelcome, kLeftButtonX, "V&erlaten", K::Exit),
    Button(C::welcomeNext, "welcomeNext", C::pgWelcome, kRightButtonX, "&Volgende", K::WelcomeNext,
           kDefault),

    // The four port names, each with the device it stands for.
    Page(C::pgPortConfig, "pgPortConfig"),
    {.id = C::Port,
     .name = "Port",
     .kind = TControlKind::GroupBox,
     .parent = C::pgPortConfig,
     .rect = {6, 4, 395, 140},
     .text = " Port "},
    PortRow(1, true),
    PortRow(1, false),
    PortRow(2, true),
    PortRow(2, false),
    PortRow(3, true),
    PortRow(3, false),
    PortRow(4, true),
    PortRow(4, false),
    Button(C::PortConfigBackBn, "PortConfigBackBn", C::pgPortConfig, kLeftButtonX, "&Terug",
           K::PortBack),
    Button(C::PortConfigNextBn, "PortConfigNextBn", C::pgPortConfig, kRightButtonX, "&Volgende",
           K::PortNext, kDefault),

    // Unplug, connect the cable.
    Page(C::pgDisconnect, "pgDisconnect"),
    Title(C::Label7, "Label7", C::pgDisconnect, "Downloaden", 24, {8, 6, 393, 32}),
    {.id = C::DisconnectText,
     .name = "DisconnectText",
     .kind = TControlKind::Memo,
     .parent = C::pgDisconnect,
     .rect = {8, 46, 393, 96},
     .text = "Trek de stekker uit, \nsteek de seriele kabel in.\n\n"
             "Klik Volgende om verder te gaan!",
     .flags = kReadOnly | kNoFocus},
    Button(C::DisconnBackBn, "DisconnBackBn", C::pgDisconnect, kLeftButtonX, "&Terug",
           K::DisconnectBack),
    Button(C::StartDownload, "StartDownload", C::pgDisconnect, kRightButtonX, "&Volgende",
           K::StartDownload, kDefault),

    // The session opens what it needs.
    Page(C::pgInit, "pgInit"),
    Title(C::Label1, "Label1", C::pgInit, "Initializeren...", 24, {0, 16, 409, 32}, TAlign::Center),
    Label(C::Label2, "Label2", C::pgInit, {8, 66, 393, 16}, "Even geduld a.u.b.!", TAlign::Center),
    Label(C::Label8, "Label8", C::pgInit, {8, 88, 393, 16}, "(Stekker nog niet insteken!)",
          TAlign::Center),
    // Pressing it does nothing: the session cannot be stopped while it prepares.
    Button(C::InitAbortButton, "InitAbortButton", C::pgInit, kRightButtonX, "&Afbreken", K::None,
           kDefault),

    // The box may be plugged in now.
    Page(C::pgWaitForResponse, "pgWaitForResponse"),
    Title(C::Label3, "Label3", C::pgWaitForResponse, "Steek de stekker in het stopcontact!", 20,
          {8, 24, 393, 56}),
    Label(C::WaitLine, "WaitLine", C::pgWaitForResponse, {8, 84, 393, 16}),
    Hint(C::WaitHint, "WaitHint", C::pgWaitForResponse, {8, 102, 393, 48}),
    Button(C::downlAbort2, "downlAbort2", C::pgWaitForResponse, 266, "&Downloaden afbreken!",
           K::Abort, kDefault, 135),

    Page(C::pgDownloading, "pgDownloading"),
    Title(C::Label4, "Label4", C::pgDownloading, "Bezig met downloaden!", 24, {8, 40, 393, 32}),
    Label(C::DownLine, "DownLine", C::pgDownloading, {8, 80, 393, 16}),
    Hint(C::DownHint, "DownHint", C::pgDownloading, {8, 98, 393, 48}),
    Button(C::downlAbort, "downlAbort", C::pgDownloading, kRightButtonX, "&Afbreken", K::Abort,
           kDefault),

    Page(C::pgOk, "pgOk"),
    Title(C::Label5, "Label5", C::pgOk, "Downloaden geslaagd!", 24, {8, 40, 393, 32}),
    Button(C::OK, "OK", C::pgOk, kRightButtonX, "&Ok", K::Ok, kDefault),

    // The error text, under it why (in the system's words or in more words) and what to do.
    Page(C::pgError, "pgError"),
    Title(C::Label6, "Label6", C::pgError, "Fout!", 24, {8, 6, 393, 32}),
    {.id = C::ErrorCodeEdit,
     .name = "ErrorCodeEdit",
     .kind = TControlKind::Edit,
     .parent = C::pgError,
     .rect = {8, 60, 393, 22},
     .flags = kShowStart},
    {.id = C::ErrorReason,
     .name = "ErrorReason",
     .kind = TControlKind::Label,
     .parent = C::pgError,
     .rect = {8, 85, 393, 28},
     .flags = kWrap | kTop | kSelectable,
     .fitHeightMax = 28},
    // The advice follows the reason closely, so a reason of one line leaves it more room
    // above the buttons.
    {.id = C::ErrorAdvice,
     .name = "ErrorAdvice",
     .kind = TControlKind::Label,
     .parent = C::pgError,
     .rect = {8, 113, 393, 40},
     .flags = kWrap | kTop | kSelectable,
     .follows = C::ErrorReason,
     .followGap = 4,
     .followBottom = kButtonRowY - 2},
    Button(C::ErrorLog, "ErrorLog", C::pgError, kLeftButtonX - 80, "&Logboek", K::ShowLog),
    Button(C::ErrorExit, "ErrorExit", C::pgError, kLeftButtonX, "&Verlaten", K::Exit),
    Button(C::Restart, "Restart", C::pgError, kRightButtonX, "&Herstarten", K::Restart, kDefault),

    // The instruction text beside the wizard; it was set for a narrower font than the
    // platform's sans, and its lines would wrap in the form's own.
    {.id = C::Memo1,
     .name = "Memo1",
     .kind = TControlKind::Memo,
     .parent = C::Client,
     .rect = {427, 1, 180, 376},
     .text = kInstructions,
     .font = TFontRole::Narrow,
     .flags = kClickFocus | kWhite,
     .margin = 2},

    kProgress1[0],
    kProgress1[1],
    kProgress1[2],
    kProgress1[3],
    kProgress1[4],
    kProgress2[0],
    kProgress2[1],
    kProgress2[2],
    kProgress2[3],
    kProgress2[4],
    kProgress3[0],
    kProgress3[1],
    kProgress3[2],
    kProgress3[3],
    kProgress3[4],

    // The status bar's parts take their height from the bar (TStatusBarDesc).
    {.id = C::StatusLine,
     .name = "StatusLine",
     .kind = TControlKind::StatusPart,
     .parent = C::None,
     .rect = {}},
    {.id = C::TimeLeft,
     .name = "TimeLeft",
     .kind = TControlKind::StatusPart,
     .parent = C::None,
     .rect = {},
     .align = TAlign::Right,
     .margin = 6},
};

// The welcome page gives the focus to the file name, so that typing starts there; the other
// pages to their default button, so that Enter presses it.
const TPageDesc kPages[] = {
    {TWizardPage::Welcome, C::pgWelcome, C::welcomeNext, C::FilenameEdit},
    {TWizardPage::PortConfig, C::pgPortConfig, C::PortConfigNextBn, C::PortConfigNextBn},
    {TWizardPage::Disconnect, C::pgDisconnect, C::StartDownload, C::StartDownload},
    {TWizardPage::Init, C::pgInit, C::InitAbortButton, C::InitAbortButton},
    {TWizardPage::WaitForResponse, C::pgWaitForResponse, C::downlAbort2, C::downlAbort2},
    {TWizardPage::Downloading, C::pgDownloading, C::downlAbort, C::downlAbort},
    {TWizardPage::Ok, C::pgOk, C::OK, C::OK},
    {TWizardPage::Error, C::pgError, C::Restart, C::Restart},
};

using M = TMenuItem;
using TK = TMenuKind;

// Read by MenuItemDesc at each TMenuItem's value, so the order must follow that enum. The five
// recent entries all send OpenRecent and carry a 0-based argument 0..4, one less than the n that
// RecentItem takes.
const TMenuItemDesc kMenu[] = {
    {M::File1, "File1", TK::Menu, "&Bestand"},
    {M::Open1, "Open1", TK::Item, "&Open", "", K::Browse},
    {M::Separator1, "Separator1", TK::Separator, "", "", K::None, 0, true},
    {M::Recent1, "Recent1", TK::Item, "", "", K::OpenRecent, 0, true, true},
    {M::Recent2, "Recent2", TK::Item, "", "", K::OpenRecent, 1, true, true},
    {M::Recent3, "Recent3", TK::Item, "", "", K::OpenRecent, 2, true, true},
    {M::Recent4, "Recent4", TK::Item, "", "", K::OpenRecent, 3, true, true},
    {M::Recent5, "Recent5", TK::Item, "", "", K::OpenRecent, 4, true, true},
    {M::Separator2, "Separator2", TK::Separator},
    {M::Logboek1, "Logboek1", TK::Item, "&Logboek", "Toon het logboek van de downloads.",
     K::ShowLog},
    {M::Exit1, "Exit1", TK::Item, "&Verlaten", "", K::Exit},
    {M::HelpMenu, "HelpMenu", TK::Menu, "&Help"},
    {M::HelpContentsItem, "HelpContentsItem", TK::Item, "&Inhoud", "Toon het Help scherm.",
     K::HelpContents},
    {M::HelpSearchItem, "HelpSearchItem", TK::Item, "&Zoek Help Op...", "Zoek Help op onderwerp",
     K::HelpSearch},
    {M::HelpHowToUseItem, "HelpHowToUseItem", TK::Item, "&Hoe Help gebruiken",
     "Help bij het gebruiken van het help systeem", K::HelpHowToUse},
    {M::N3, "N3", TK::Separator},
    {M::HelpAboutItem, "HelpAboutItem", TK::Item, "&Over...", "Toon programma informatie",
     K::HelpAbout},
};

// Intervals in milliseconds, read through TimerDesc by TTimer value; Timer1 is the 200 ms
// follow-up of the running session.
const TTimerDesc kTimers[] = {
    {TTimer::Timer1, "Timer1", 200},
    // The worker never waits for the window: its lines wait in the ring until this drains it.
    {TTimer::LogDrain, "LogTimer", 100},
    // How often the port page looks for adapters plugged in or pulled out.
    {TTimer::PortPoll, "PortPoll", 1000},
};

// A 611 by 415 client area with a 23-high status bar, whose message part is StatusLine and whose
// right part is TimeLeft. The rectangles above are fixed pixel positions, and the form cannot be
// resized.
const TFormDesc kMainForm{
    .name = "MainForm",
    .caption = "Brevant Server",
    .clientWidth = 611,
    .clientHeight = 415,
    .resizable = false,
    .statusBar = {.message = C::StatusLine, .right = C::TimeLeft, .height = 23, .sizeGrip = false},
    .controls = kControls,
    .pages = kPages,
    .menu = kMenu,
    .timers = kTimers,
};

// Returns the entry at the enum's numeric value, with no search and no check of the entry's own
// id, so a table out of enum order yields the wrong description.
template <typename T, typename Id>
const T& ById(std::span<const T> table, Id id) {
  return table[static_cast<std::size_t>(id)];
}

}  // namespace

// Returns the single static description; the reference and the spans inside it stay valid for the
// whole run.
const TFormDesc& MainFormDesc() {
  return kMainForm;
}

// Each of these lookups reads its table of kMainForm by the id's numeric value.
const TControlDesc& ControlDesc(TControl id) {
  return ById(kMainForm.controls, id);
}

const TPageDesc& PageDesc(TWizardPage page) {
  return ById(kMainForm.pages, page);
}

const TMenuItemDesc& MenuItemDesc(TMenuItem id) {
  return ById(kMainForm.menu, id);
}

const TTimerDesc& TimerDesc(TTimer id) {
  return ById(kMainForm.timers, id);
}

// Maps row n (1..4) to its radio button id; row 3 gives PortItem1 + 4.
TControl PortItem(int n) {
  return static_cast<TControl>(static_cast<int>(TControl::PortItem1) + 2 * (n - 1));
}

// Row 3 gives PortDevice1 + 4, the same step of two as PortRow uses.
TControl PortDevice(int n) {
  return static_cast<TControl>(static_cast<int>(TControl::PortDevice1) + 2 * (n - 1));
}

// The inverse of PortItem and PortDevice: both ids of a row map to that row, so PortDevice2 at
// offset 3 gives 3 / 2 + 1 = 2. Ids before PortItem1, or eight or more past it, give 0, meaning no
// row.
int PortRowOf(TControl id) {
  const int offset = static_cast<int>(id) - static_cast<int>(TControl::PortItem1);
  return offset >= 0 && offset < 8 ? offset / 2 + 1 : 0;
}

namespace {
// Same arithmetic as ProgressGroup's id lambda, with n 1..3 and k 0..4, so these helpers and the
// table agree.
TControl GroupPart(int n, int k) {
  return static_cast<TControl>(static_cast<int>(TControl::GroupBox1) + 5 * (n - 1) + k);
}
}  // namespace

// Group n's title, position, maximum and bar; for example, ProgMax(3) is GroupBox1 + 10 + 3.
TControl ProgTitle(int n) {
  return GroupPart(n, 1);
}
TControl ProgCur(int n) {
  return GroupPart(n, 2);
}
TControl ProgMax(int n) {
  return GroupPart(n, 3);
}
TControl ProgressBar(int n) {
  return GroupPart(n, 4);
}

// n runs 1..5 over the five recent entries; RecentItem(1) is Recent1, whose OpenRecent argument is
// 0.
TMenuItem RecentItem(int n) {
  return static_cast<TMenuItem>(static_cast<int>(TMenuItem::Recent1) + n - 1);
}

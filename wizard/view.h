#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/form.h"

// A message box: text, caption, icon and buttons, as the platform shows them.
struct TMessage {
  enum class TIcon { None, Information, Exclamation, Error };
  enum class TButtons { Ok, OkCancel, YesNo };
  std::string text;  // '\n' breaks a line
  std::string caption;
  TIcon icon = TIcon::None;
  TButtons buttons = TButtons::Ok;
};

// One entry of a device box's list.
struct TDeviceChoice {
  std::string path;     // what the box takes when the entry is chosen
  std::string mark;     // shown beside the path: what the device is, why it can't be opened
  bool usable = true;   // greyed when false
  std::string toolTip;  // the entry's tool tip
};

// What the file-open dialog gave: the file confirmed (nothing on Cancel) and the directory
// the dialog was left in, confirmed or not.
struct TFileChoice {
  std::optional<std::string> file;
  std::string directory;
};

// The ways into the help from the Help menu.
enum class THelpEntry { Contents, Search, HowToUse };

// What the controller asks of a face: the face draws the form that MainFormDesc() describes
// and does what these say; it forwards the user's clicks, keys and its timers' ticks to the
// controller. Texts are the platform's narrow strings (UTF-8 on Linux and in the Windows
// build), file names byte for byte.
class TWizardView {
 public:
  virtual ~TWizardView() = default;

  // Shows the page and gives its focus control (PageDesc) the keyboard focus.
  virtual void ShowPage(TWizardPage page) = 0;

  // The text of a label, edit box, device box or status part. An edit box with kShowStart
  // shows the start of a text too long for it; a label with fitHeightMax takes the height
  // its text needs and moves the control that follows it. Setting a device box's text is
  // setting what it holds: the face reports it back through DeviceTextChanged.
  virtual void SetText(TControl control, const std::string& text) = 0;
  // What an edit box or device box holds now; the user may have typed it.
  virtual std::string Text(TControl control) const = 0;
  // A label's text `head + tail`; when that is wider than the label, the tail loses
  // characters at its start (an ellipsis in their place), so that its end, which tells
  // devices apart, stays readable. The whole text is the label's tool tip.
  virtual void SetTextKeepingEnd(TControl control, const std::string& head,
                                 const std::string& tail) = 0;
  virtual void SetToolTip(TControl control, const std::string& text) = 0;
  virtual void SetVisible(TControl control, bool visible) = 0;

  // A radio item. Unchecking the group's checked item leaves none checked.
  virtual void SetChecked(TControl control, bool checked) = 0;
  virtual bool Checked(TControl control) const = 0;

  // A progress bar from 0 to `maximum` (at least 1), filled to `position` (0..maximum).
  virtual void SetBar(TControl bar, int position, int maximum) = 0;

  // A device box's list; what the box holds, typed or chosen, stays as it is.
  virtual void SetDevices(TControl box, const std::vector<TDeviceChoice>& devices) = 0;
  // Whether the user has a device box's list open: it must not change under the pointer.
  virtual bool DeviceListOpen() const = 0;

  virtual void SetMenuItem(TMenuItem item, bool visible, bool enabled) = 0;
  // An item with TMenuItemDesc::fileName shows the caption as it is, '&' included.
  virtual void SetMenuCaption(TMenuItem item, const std::string& caption) = 0;

  // Modal. True for OK or Yes.
  virtual bool ShowMessage(const TMessage& message) = 0;
  // The file-open dialog for an image (the filters and default suffix of FileDialogFilters
  // and FileDialogDefaultSuffix in wizard/methods.h), opening in `directory` when given.
  virtual TFileChoice ChooseImageFile(const std::optional<std::string>& directory) = 0;

  // The timer ticks every TimerDesc(timer).intervalMs until stopped; starting a running
  // timer starts its interval anew.
  virtual void StartTimer(TTimer timer) = 0;
  virtual void StopTimer(TTimer timer) = 0;

  // Paints what has changed now, before the controller holds the window for a while (a
  // session's Init); input waits, so nothing re-enters the controller.
  virtual void PaintNow() = 0;

  // The log window: one more line, and showing it.
  virtual void AppendLog(std::string_view line) = 0;
  virtual void ShowLog() = 0;
  virtual void ShowHelp(THelpEntry entry) = 0;
  // Modal.
  virtual void ShowAbout() = 0;
  // Closes the window as the user would: TWizardController::CloseQuery decides.
  virtual void Close() = 0;
};

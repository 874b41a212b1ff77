#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wizard/form.h"

// The two forms beside the main window, described once for every face: the About box and the
// log window, with the log's saving. Places are in the form's own pixels.

// Product name, version and program icon on a white panel, and OK. Modal.
struct TAboutBoxDesc {
  const char* name;
  const char* caption;
  int clientWidth;
  int clientHeight;
  TRect panel;  // white, a raised inner and a lowered outer bevel; holds the three below
  const char* productName;
  TRect productNameRect;
  int productNamePixels;  // the form's sans at this pixel height
  TRect icon;             // the program icon, centred
  TRect versionRect;
  const char* okName;
  const char* okCaption;
  TRect okRect;  // the default button: Enter presses it
};
const TAboutBoxDesc& AboutBoxDesc();
// "Version " and the program's version.
std::string AboutVersionText();

// The log: a button that saves it and a read-only text of the sessions' lines.
struct TLogFormDesc {
  const char* name;
  const char* caption;
  int clientWidth;
  int clientHeight;
  int left;  // where it opens on the screen
  int top;
  const char* saveButtonName;
  TRect saveButton;  // a flat button with the save glyph
  const char* saveButtonTip;
  const char* memoName;
  TRect memo;  // fixed pitch, wraps long lines, vertical scroll bar; starts with one empty line
  int memoFontPixels;
  int memoLines;  // older lines give way beyond this many, so a long session can't eat memory
  // The save dialog.
  const char* saveDialogName;
  const char* saveTitle;
  const char* saveFileName;
  const char* saveSuffix;      // added to a name typed without one
  const char* saveFilterName;  // "logfiles (*.log)"
  const char* saveFilterGlob;  // "*.log"
  const char* saveErrorCaption;
};
const TLogFormDesc& LogFormDesc();

// Writes each line followed by CR LF; an existing file is replaced without a question.
// Empty on success, else the message box's text ("Cannot create file ..." with the system's
// reason), to be shown with the error icon and LogFormDesc().saveErrorCaption.
std::string SaveLogLines(const std::string& fileName, const std::vector<std::string>& lines);

// The save button's glyph, 16 x 16: rectangles filled in order, in the colour of the button's
// state.
struct TGlyphRect {
  TRect rect;
  uint32_t colour;  // 0xRRGGBB
  uint32_t disabledColour;
};
std::span<const TGlyphRect> SaveGlyphRects();
inline constexpr int kGlyphSize = 16;

/*
 * Holds the constant descriptions of the About box and the log window, which are returned by
 * reference, and the rectangles of the save button's glyph. It also writes the log file.
 * SaveLogLines joins all lines into one buffer with CR LF after each, then writes and flushes it.
 * It keeps the errno of those steps before closing the file, so that the reason shown is the
 * write's and not the close's.
 */
#include "wizard/forms.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "brevant_version.h"
#include "platform/file_names.h"

namespace {

const TAboutBoxDesc kAboutBox{
    .name = "AboutBox",
    .caption = "About",
    .clientWidth = 322,
    .clientHeight = 303,
    .panel = {16, 16, 289, 241},
    .productName = "Brevant",
    .productNameRect = {8, 63, 273, 37},
    .productNamePixels = 32,
    .icon = {126, 118, 32, 32},
    .versionRect = {8, 166, 273, 13},
    .okName = "OKButton",
    .okCaption = "OK",
    .okRect = {117, 266, 75, 25},
};

const TLogFormDesc kLogForm{
    .name = "Log",
    .caption = "Log",
    .clientWidth = 622,
    .clientHeight = 289,
    .left = 222,
    .top = 276,
    .saveButtonName = "SpeedButton1",
    .saveButton = {8, 8, 25, 25},
    .saveButtonTip = "Save Log",
    .memoName = "Memo1",
    .memo = {0, 37, 622, 252},
    .memoFontPixels = 11,
    .memoLines = 200000,
    .saveDialogName = "SaveDialog1",
    .saveTitle = "Save Log",
    .saveFileName = "brevant.log",
    .saveSuffix = "log",
    .saveFilterName = "logfiles (*.log)",
    .saveFilterGlob = "*.log",
    .saveErrorCaption = "Brevant Server",
};

// A floppy disk: body, label, shutter and the shutter's window.
const TGlyphRect kSaveGlyph[] = {
    {{1, 1, 14, 14}, 0x1E3C8C, 0x969696},
    {{3, 1, 10, 6}, 0xFAFAFA, 0xDCDCDC},
    {{5, 10, 6, 5}, 0xAAB4C8, 0xBEBEBE},
    {{6, 11, 2, 3}, 0x1E3C8C, 0x969696},
};

}  // namespace

const TAboutBoxDesc& AboutBoxDesc() {
  return kAboutBox;
}

std::string AboutVersionText() {
  // BREVANT_VERSION has to expand to a string literal; the two adjacent literals are joined at
  // compile time.
  return "Version " BREVANT_VERSION;
}

const TLogFormDesc& LogFormDesc() {
  return kLogForm;
}

std::span<const TGlyphRect> SaveGlyphRects() {
  return kSaveGlyph;
}

std::string SaveLogLines(const std::string& fileName, const std::vector<std::string>& lines) {
  std::FILE* file = OpenFileByName(fileName, "wb");
  if (file == nullptr) {
    // The failed open leaves its reason in errno, and strerror turns that into the system's text.
    return "Cannot create file \"" + fileName + "\". " + std::strerror(errno);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // Buffered writes fail late (a full disk shows at the flush), so each step is checked.
  errno = 0;
  // A short fwrite or a failing fflush each count as failure; with a short write, && skips the
  // flush.
  const bool written =
      std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  // Saved before fclose, which may set errno again.
  const int error = errno;
  // The file is closed even after a failed write, so the handle is never left open.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // When the write set no errno, the reason from the close is used.
    return "Error writing file \"" + fileName + "\". " + std::strerror(error != 0 ? error : errno);
  }
  // The empty string is how the caller tells success.
  return {};
}

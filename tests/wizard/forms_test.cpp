#include "wizard/forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brevant_version.h"
#include "platform/file_names.h"

namespace {

namespace fs = std::filesystem;

bool Inside(const TRect& r, int width, int height) {
  return r.x >= 0 && r.y >= 0 && r.x + r.width <= width && r.y + r.height <= height;
}

// A face places each part of the two forms inside its form (the About box's texts and icon
// inside the panel), and the glyph inside its 16 pixels.
TEST(OtherForms, EveryPartLiesInsideItsForm) {
  const TAboutBoxDesc& about = AboutBoxDesc();
  EXPECT_TRUE(Inside(about.panel, about.clientWidth, about.clientHeight));
  EXPECT_TRUE(Inside(about.okRect, about.clientWidth, about.clientHeight));
  for (const TRect& r : {about.productNameRect, about.icon, about.versionRect}) {
    EXPECT_TRUE(Inside(r, about.panel.width, about.panel.height));
  }
  EXPECT_EQ(AboutVersionText(), "Version " BREVANT_VERSION);

  const TLogFormDesc& log = LogFormDesc();
  EXPECT_TRUE(Inside(log.saveButton, log.clientWidth, log.clientHeight));
  EXPECT_TRUE(Inside(log.memo, log.clientWidth, log.clientHeight));
  for (const TGlyphRect& part : SaveGlyphRects()) {
    EXPECT_TRUE(Inside(part.rect, kGlyphSize, kGlyphSize));
  }
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log goes to the file line by line, each ended in CR LF, replacing what was there; a
// name outside the ANSI code page is written under that name.
TEST(OtherForms, TheLogIsSavedLineByLineWithCarriageReturnAndLineFeed) {
  const fs::path dir = fs::temp_directory_path() / "brevant-log-save";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string name = NameFromPath(dir) + "/" + "Łukasz 日志.log";
  const struct {
    std::vector<std::string> lines;
    const char* file;
  } cases[] = {
      {{""}, "\r\n"},  // the memo's first, empty line
      {{"", "Download of image.dl on COM1:", "Download OK"},
       "\r\nDownload of image.dl on COM1:\r\nDownload OK\r\n"},
      {{"short"}, "short\r\n"},  // a shorter log leaves nothing of the longer one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaveLogLines(name, c.lines), "");
    EXPECT_EQ(Read(PathFromName(name)), c.file);
  }
  fs::remove_all(dir);
}

// A file that can't be written says so, with its name and the system's reason.
TEST(OtherForms, AFailedSaveSaysWhyWithTheName) {
  const std::string missing =
      NameFromPath(fs::temp_directory_path() / "brevant-no-such-dir" / "out.log");
  EXPECT_EQ(SaveLogLines(missing, {"x"}),
            "Cannot create file \"" + missing + "\". No such file or directory");
#ifndef _WIN32
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(SaveLogLines("/dev/full", {"x"}),
              "Error writing file \"/dev/full\". No space left on device");
  }
#endif
}

}  // namespace

// The Windows programs' icon file is the icon the window draws, at every size it holds, as
// another reader of icon files (Qt's) sees it.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <set>

#include "app/appearance.h"

namespace {

TEST(WindowsIcon, HoldsTheWindowsOwnIconAtEachSize) {
  QImageReader reader(QStringLiteral(BREVANT_ICO_FILE), "ico");
  ASSERT_TRUE(reader.canRead()) << qPrintable(reader.errorString());
  const std::set<int> wanted = {16, 20, 24, 32, 40, 48, 64, 256};
  std::set<int> seen;
  for (int i = 0; i < reader.imageCount(); ++i) {
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull()) << qPrintable(reader.errorString());
    ASSERT_EQ(image.width(), image.height());
    const int size = image.width();
    SCOPED_TRACE(size);
    seen.insert(size);
    const QImage drawn = ProgramIconImage(size).convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // Fully transparent pixels carry no colour worth comparing.
        const QRgb a = image.pixel(x, y), b = drawn.pixel(x, y);
        if (qAlpha(a) != qAlpha(b) || (qAlpha(a) != 0 && a != b)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
  EXPECT_EQ(seen, wanted);
}

}  // namespace

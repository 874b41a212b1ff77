// export-icon: writes the program icon, which the window draws for itself, as PNG files in
// the icon theme's layout, so that an installed program has its icon in the menus without
// image files kept in the sources; and as a Windows icon file for the Windows programs.
//
//   export-icon DIR NAME SIZE...   writes DIR/<SIZE>x<SIZE>/apps/NAME.png for each SIZE
//   export-icon --ico FILE SIZE... writes FILE, a .ico with an image of each SIZE
//   export-icon --banner FILE PERCENT writes FILE, the welcome page's banner as a bitmap at
//                                     PERCENT of its size, for the Windows window

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/appearance.h"

namespace {

void PutLe(QByteArray& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One image of an icon file: PNG from 256 pixels up (as Windows stores its large icons),
// below that the bitmap every Windows reads: 32-bit colour with alpha, bottom row first,
// then the mask of the transparent pixels for readers without alpha.
QByteArray IconImage(int size) {
  const QImage image = ProgramIconImage(size).convertToFormat(QImage::Format_ARGB32);
  QByteArray data;
  if (size >= 256) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
  }
  const int maskStride = ((size + 31) / 32) * 4;
  PutLe(data, 40, 4);        // BITMAPINFOHEADER
  PutLe(data, size, 4);      // width
  PutLe(data, size * 2, 4);  // height of colour and mask together
  PutLe(data, 1, 2);         // planes
  PutLe(data, 32, 2);        // bits per pixel
  PutLe(data, 0, 4);         // no compression
  PutLe(data, size * size * 4 + maskStride * size, 4);
  PutLe(data, 0, 4);
  PutLe(data, 0, 4);
  PutLe(data, 0, 4);
  PutLe(data, 0, 4);
  for (int y = size - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < size; ++x) PutLe(data, row[x], 4);  // ARGB32 is B, G, R, A in memory
  }
  for (int y = size - 1; y >= 0; --y) {
    std::vector<uint8_t> mask(static_cast<std::size_t>(maskStride), 0);
    const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < size; ++x) {
      if (qAlpha(row[x]) == 0) mask[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
    }
    data.append(reinterpret_cast<const char*>(mask.data()), maskStride);
  }
  return data;
}

bool WriteIco(const QString& file, const std::vector<int>& sizes) {
  QByteArray out;
  PutLe(out, 0, 2);  // reserved
  PutLe(out, 1, 2);  // an icon
  PutLe(out, static_cast<uint32_t>(sizes.size()), 2);
  std::vector<QByteArray> images;
  for (int size : sizes) images.push_back(IconImage(size));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int size = sizes[i];
    out.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    out.append(static_cast<char>(size >= 256 ? 0 : size));
    PutLe(out, 0, 1);  // no palette
    PutLe(out, 0, 1);
    PutLe(out, 1, 2);   // planes
    PutLe(out, 32, 2);  // bits per pixel
    PutLe(out, static_cast<uint32_t>(images[i].size()), 4);
    PutLe(out, offset, 4);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const QByteArray& image : images) out.append(image);
  QFile f(file);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 4 && QByteArray(argv[1]) == "--banner") {
    char* end = nullptr;
    const long percent = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || percent < 100 || percent > 400) {
      std::fprintf(stderr, "export-icon: '%s' is no scale (100 to 400 %%)\n", argv[3]);
      return 2;
    }
    // The banner's words need the fonts of a GUI application; no screen is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (!BannerImage(static_cast<int>(percent)).save(file, "BMP")) {
      std::fprintf(stderr, "export-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
    return 0;
  }
  const bool ico = argc >= 2 && QByteArray(argv[1]) == "--ico";
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: export-icon DIR NAME SIZE...\n"
                 "       export-icon --ico FILE SIZE...\n"
                 "       export-icon --banner FILE PERCENT\n");
    return 2;
  }
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    // An icon file holds at most 256 pixels a side.
    if (*end != '\0' || size < 16 || size > (ico ? 256 : 1024)) {
      std::fprintf(stderr, "export-icon: '%s' is no icon size (16 to %d)\n", argv[i],
                   ico ? 256 : 1024);
      return 2;
    }
    sizes.push_back(static_cast<int>(size));
  }
  if (ico) {
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (!WriteIco(file, sizes)) {
      std::fprintf(stderr, "export-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
    return 0;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int size : sizes) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
    if (!QDir().mkpath(dir) || !ProgramIconImage(size).save(file, "PNG")) {
      std::fprintf(stderr, "export-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}

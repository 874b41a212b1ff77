// export-icon: writes the program icon, which the window draws for itself, as PNG files in
// the icon theme's layout, so that an installed program has its icon in the menus without
// image files kept in the sources.
//
//   export-icon DIR NAME SIZE...   writes DIR/<SIZE>x<SIZE>/apps/NAME.png for each SIZE

#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/appearance.h"

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: export-icon DIR NAME SIZE...\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 16 || size > 1024) {
      std::fprintf(stderr, "export-icon: '%s' is no icon size (16 to 1024)\n", argv[i]);
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
    if (!QDir().mkpath(dir) || !ProgramIconImage(static_cast<int>(size)).save(file, "PNG")) {
      std::fprintf(stderr, "export-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}

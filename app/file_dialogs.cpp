/*
 * Turns a file dialog's confirmed selection into one path, appending the default suffix to a bare
 * name that has no dot.
 */
#include "app/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

QString ChosenFile(const QFileDialog& dialog) {
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return QString();
  QString file = files.first();
  const QFileInfo info(file);
  // Directories, and names that already contain a dot anywhere, are returned as chosen.
  if (!dialog.defaultSuffix().isEmpty() && !info.fileName().isEmpty() &&
      !info.fileName().contains(QLatin1Char('.')) && !info.isDir()) {
    file += QLatin1Char('.') + dialog.defaultSuffix();
  }
  return file;
}

/*
 * Scans the arguments after the program name. "--simulate" sets simulate wherever it appears; only
 * the first other argument becomes the file, converted through the local 8-bit encoding.
 */
#include "app/start_options.h"

TStartOptions ParseStartArguments(const QStringList& arguments) {
  TStartOptions options;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (argument == QLatin1String("--simulate")) {
      options.simulate = true;
    } else if (!options.file) {
      options.file = argument.toLocal8Bit().toStdString();
    }
  }
  return options;
}

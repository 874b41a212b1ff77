#pragma once

#include <QStringList>
#include <optional>
#include <string>

// What the command line asks of the window: `brevant [--simulate] [IMAGE]`.
struct TStartOptions {
  std::optional<std::string> file;  // preselected image; nothing starts by itself
  bool simulate = false;            // run the simulated download instead of the box's methods
};

// `arguments` as QCoreApplication delivers them, program name first. The first argument
// that is not "--simulate" is the image; further ones are ignored.
TStartOptions ParseStartArguments(const QStringList& arguments);

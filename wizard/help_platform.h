#pragma once

#include <string>

// What the help says of the serial ports, which each platform names and opens its own way:
// the topic on choosing a port, and the section on a port that will not open.
struct THelpPlatformText {
  std::string portKeywords;
  std::string portHtml;
  std::string problemsKeywords;
  std::string openProblemsHtml;
};

THelpPlatformText PlatformHelpText();

// settings-dump: prints the settings as the Windows programs read them at start, one
// "Name=value" line each, in UTF-8, so that a test on the Linux side can look at names in any
// script (the console tools of Wine would print them in a code page).
#include <cstdio>
#include <string>

#include "settings/settings.h"

int main() {
  const TSettings settings;
  std::string out = "Filename=" + settings.Filename() + "\n";
  if (const auto port = settings.Port()) out += "Port=" + std::to_string(*port) + "\n";
  const auto recent = settings.RecentFiles();
  for (std::size_t i = 0; i < recent.size(); ++i)
    out += "Recent" + std::to_string(i) + "=" + recent[i] + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

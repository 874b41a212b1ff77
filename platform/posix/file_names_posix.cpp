/*
 * Names stay plain bytes here, case counts, and paths pass through unchanged.
 */
#include <algorithm>
#include <cctype>

#include "platform/file_names.h"

bool FileNamesIgnoreCase() {
  return false;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  // Lengths must match first; then each byte pair is compared after std::tolower, so "A.DL" equals
  // "a.dl".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A name is bytes here, whatever the locale makes of them.
std::filesystem::path PathFromName(const std::string& name) {
  return std::filesystem::path(name);
}

std::string NameFromPath(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenFileByName(const std::string& name, const char* mode) {
  return std::fopen(name.c_str(), mode);
}

/*
 * Maps the program's UTF-8 names to Windows wide strings: names compare case-insensitively by
 * ordinal rule, paths and C file handles are built from the wide form, and paths turn back into
 * UTF-8.
 */
#include <windows.h>

#include "platform/file_names.h"
#include "platform/win32/utf16_win32.h"

bool FileNamesIgnoreCase() {
  return true;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  const std::wstring wa = WideFromUtf8(a);
  const std::wstring wb = WideFromUtf8(b);
  // Ordinal comparison with TRUE folds case without locale rules.
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// The library would read a narrow name in the ANSI code page.
std::filesystem::path PathFromName(const std::string& name) {
  return std::filesystem::path(WideFromUtf8(name));
}

std::string NameFromPath(const std::filesystem::path& path) {
  return Utf8FromWide(path.native());
}

std::FILE* OpenFileByName(const std::string& name, const char* mode) {
  return _wfopen(WideFromUtf8(name).c_str(), WideFromUtf8(mode).c_str());
}

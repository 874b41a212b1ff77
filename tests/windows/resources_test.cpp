// What Windows reads of each Windows program without running it: the icon Explorer shows,
// the manifest that gives it visual styles and sharp text at any DPI, and the version that
// the installer and the file's properties show.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "packaging/windows/resource_ids.h"

namespace {

// The console program is always checked; the windowed one only when BREVANT_WITH_WINDOW is
// nonzero.
std::vector<std::wstring> Programs() {
  std::vector<std::wstring> names = {L"brevant-cli.exe"};
  if (BREVANT_WITH_WINDOW) names.push_back(L"brevant.exe");
  return names;
}

// Maps the build directory onto drive Z: with backslashes, one byte to one wide char. For example,
// "/b/out" gives "Z:\b\out\", and an unset variable gives "Z:\".
std::wstring BuildDir() {
  const char* dir = std::getenv("BREVANT_BUILD_DIR");
  std::wstring wide = L"Z:";
  for (const char* p = dir != nullptr ? dir : ""; *p != '\0'; ++p)
    wide += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return wide + L"\\";
}

TEST(WindowsResources, EachProgramCarriesItsIconManifestAndVersion) {
  for (const std::wstring& name : Programs()) {
    const std::wstring path = BuildDir() + name;
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    // Loaded as a data file and image resource, the program's resources can be read without
    // running its code.
    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();

    // The icon, at the sizes Explorer and the title bar ask for.
    for (const int size : {16, 32, 48, 256}) {
      const HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(BREVANT_ICON_ID), IMAGE_ICON, size,
                                     size, LR_DEFAULTCOLOR);
      EXPECT_NE(icon, nullptr) << size;
      ICONINFO info{};
      // GetIconInfo creates a colour and a mask bitmap, which the caller must delete.
      if (icon != nullptr && GetIconInfo(static_cast<HICON>(icon), &info)) {
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        // The colour bitmap must have exactly the requested width at 32 bits per pixel, so Windows
        // is not scaling a different size.
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmBitsPixel, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
      }
      if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
    }

    // The manifest Windows applies at start.
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    // The resource is not null-terminated, so its length comes from SizeofResource.
    const auto* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const std::string manifest(text, SizeofResource(module, found));
    for (const char* wanted : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                               ">PerMonitorV2", ">true/pm<", "level=\"asInvoker\""})
      EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\n" << manifest;
    // The module is freed here; the version checks below read the file by its path.
    FreeLibrary(module);

    // The version, from the one place the build keeps it.
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query "\\" yields the fixed file info block.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = BREVANT_VERSION;
    // Major and minor of the file version. For example, 1 and 4 give "1.4", which BREVANT_VERSION
    // must start with.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS));
    EXPECT_EQ(version.rfind(numbers, 0), 0u) << numbers;
    wchar_t* value = nullptr;
    // The string table is named explicitly; a program whose table uses another language or code
    // page fails here.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), std::wstring(version.begin(), version.end()));
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductName",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), L"Brevant Server");
  }
}

}  // namespace

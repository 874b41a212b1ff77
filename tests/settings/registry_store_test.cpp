// The Windows command line's store: the registry key a Windows window built with Qt reads,
// with the value types QSettings gives them there.
#include <gtest/gtest.h>
#include <windows.h>

#include "settings/settings.h"

namespace {

constexpr wchar_t kKey[] = L"Software\\Kestrune\\Brevant Server";

DWORD ValueType(const wchar_t* name) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return REG_NONE;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
    type = REG_NONE;
  RegCloseKey(key);
  return type;
}

TEST(RegistryStore, KeepsTheValuesUnderTheProgramsKeyWithQtsTypes) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  {
    TSettings settings;
    EXPECT_FALSE(settings.Existed());
    EXPECT_FALSE(settings.Port().has_value());
    EXPECT_EQ(settings.Filename(), "");
    settings.SetFilename("C:\\images\\box 7.dl");
    settings.SetPort(2);
    settings.StoreRecentFiles({"C:\\a.dl", "D:\\b.bin", "", "", ""});
    settings.SetDir("C:\\images");
    settings.Sync();
  }
  EXPECT_EQ(ValueType(L"Filename"), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(ValueType(L"Port"), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(ValueType(L"Recent1"), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(ValueType(L"dir"), static_cast<DWORD>(REG_SZ));

  TSettings again;
  EXPECT_TRUE(again.Existed());
  EXPECT_EQ(again.Filename(), "C:\\images\\box 7.dl");
  EXPECT_EQ(again.Port(), std::optional<int>(2));
  EXPECT_EQ(again.RecentFiles(), (std::vector<std::string>{"C:\\a.dl", "D:\\b.bin", "", "", ""}));
  EXPECT_EQ(again.Dir(), std::optional<std::string>("C:\\images"));
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

TEST(RegistryStore, ANumberWrittenAsTextIsStillAPort) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  HKEY key;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const wchar_t three[] = L"3";
  RegSetValueExW(key, L"Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(three), sizeof three);
  const wchar_t junk[] = L"3x";
  RegSetValueExW(key, L"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(junk), sizeof junk);
  RegCloseKey(key);
  auto store = OpenSettingsStore();
  EXPECT_EQ(store->Integer("Port"), std::optional<int32_t>(3));
  EXPECT_FALSE(store->Integer("Other").has_value());
  EXPECT_FALSE(store->Integer("Missing").has_value());
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

}  // namespace

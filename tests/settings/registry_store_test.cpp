// The Windows programs' store: the registry key both Windows front ends read, with the value
// types QSettings gives them there, names in any script, values an older build wrote, and
// values of the wrong type.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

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

HKEY CreateKey() {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

TEST(RegistryStore, NamesInAnyScriptAreStoredAsTheNamesThemselves) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  // Outside the ANSI code page (1252 here): Polish, Greek, Chinese.
  const std::string image = "C:\\Users\\Łukasz\\Télé\\εικόνα 映像.dl";
  const wchar_t imageWide[] = L"C:\\Users\\Łukasz\\Télé\\εικόνα 映像.dl";
  {
    TSettings settings;
    settings.SetFilename(image);
    std::vector<std::string> recent = settings.RecentFiles();
    AddRecentFile(recent, "C:\\a.dl");
    AddRecentFile(recent, image);
    // The same file named in other letter case, as Windows compares names: moved, not added.
    AddRecentFile(recent, "c:\\users\\łUKASZ\\TÉLÉ\\ΕΙΚΌΝΑ 映像.DL");
    settings.StoreRecentFiles(recent);
  }
  // What another program reading the registry finds: the name, not its bytes in a code page.
  HKEY key = CreateKey();
  ASSERT_NE(key, nullptr);
  wchar_t stored[256] = {};
  DWORD size = sizeof stored - sizeof(wchar_t);
  ASSERT_EQ(
      RegQueryValueExW(key, L"Filename", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size),
      ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::wstring(stored), std::wstring(imageWide));

  // After a restart.
  TSettings again;
  EXPECT_EQ(again.Filename(), image);
  const std::vector<std::string> recent = again.RecentFiles();
  EXPECT_EQ(recent[0], "c:\\users\\łUKASZ\\TÉLÉ\\ΕΙΚΌΝΑ 映像.DL");
  EXPECT_EQ(recent[1], "C:\\a.dl");
  EXPECT_EQ(recent[2], "");
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

// An older build kept its texts in the ANSI code page and wrote them with the ...A calls;
// the registry converted them to UTF-16 as it stored them.
TEST(RegistryStore, ValuesAnOlderAnsiBuildWroteAreStillRead) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  // What the older build had in hand: the names in the ANSI code page, as its file dialog
  // gave them.
  const auto ansi = [](const wchar_t* text) {
    char bytes[256] = {};
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, bytes, sizeof bytes, nullptr,
                        &lost);
    return lost ? std::string() : std::string(bytes);
  };
  const std::string image = ansi(L"C:\\Images\\Télé à jour.dl");
  const std::string other = ansi(L"D:\\München\\box.bin");
  if (image.empty() || other.empty())
    GTEST_SKIP() << "code page " << GetACP() << " lacks the letters";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestrune\\Brevant Server", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto setString = [&](const char* name, const std::string& text) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
  };
  setString("Filename", image);
  setString("Recent0", image);
  setString("Recent1", other);
  setString("Recent2", "");
  setString("dir", "C:\\Images");
  const DWORD port = 2;
  RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
  RegCloseKey(key);

  TSettings settings;
  EXPECT_TRUE(settings.Existed());
  EXPECT_EQ(settings.Filename(), "C:\\Images\\Télé à jour.dl");
  EXPECT_EQ(settings.Port(), std::optional<int>(2));
  EXPECT_EQ(settings.RecentFiles(), (std::vector<std::string>{"C:\\Images\\Télé à jour.dl",
                                                              "D:\\München\\box.bin", "", "", ""}));
  EXPECT_EQ(settings.Dir(), std::optional<std::string>("C:\\Images"));
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

// Values of the wrong type or shape, written by hand or by another program: read at start
// they are as good as missing, and the next write puts them right.
TEST(RegistryStore, BrokenValuesReadAsMissing) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  HKEY key = CreateKey();
  ASSERT_NE(key, nullptr);
  const auto set = [&](const wchar_t* name, DWORD type, const void* data, DWORD size) {
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  };
  const DWORD seven = 7;
  const uint64_t big = 3;
  const BYTE bytes[] = {1, 2, 3, 4};
  const wchar_t multi[] = L"C:\\a.dl\0C:\\b.dl\0";
  const wchar_t huge[] = L"99999999999";
  const wchar_t unterminated[] = {L'C', L':', L'\\', L'x', L'.', L'd', L'l'};
  const wchar_t withNul[] = L"C:\\y.dl\0garbage";
  set(L"Filename", REG_DWORD, &seven, sizeof seven);
  set(L"Port", REG_BINARY, bytes, sizeof bytes);
  set(L"Recent0", REG_MULTI_SZ, multi, sizeof multi);
  set(L"Recent1", REG_SZ, unterminated, sizeof unterminated);
  set(L"Recent2", REG_SZ, withNul, sizeof withNul);
  set(L"Recent3", REG_SZ, withNul, 3);  // half a character
  set(L"Recent4", REG_BINARY, bytes, 0);
  set(L"dir", REG_QWORD, &big, sizeof big);
  RegCloseKey(key);

  TSettings settings;
  EXPECT_TRUE(settings.Existed());
  EXPECT_EQ(settings.Filename(), "");
  EXPECT_FALSE(settings.Port().has_value());
  EXPECT_EQ(settings.RecentFiles(),
            (std::vector<std::string>{"", "C:\\x.dl", "C:\\y.dl", "C", ""}));
  EXPECT_FALSE(settings.Dir().has_value());

  struct {
    DWORD type;
    const void* data;
    DWORD size;
  } const ports[] = {
      {REG_DWORD, &seven, 2},  // a DWORD of two bytes
      {REG_QWORD, &big, sizeof big}, {REG_SZ, huge, sizeof huge},
      {REG_SZ, multi, sizeof multi}, {REG_DWORD_BIG_ENDIAN, &seven, sizeof seven},
  };
  for (const auto& p : ports) {
    SCOPED_TRACE(p.type);
    key = CreateKey();
    set(L"Port", p.type, p.data, p.size);
    RegCloseKey(key);
    EXPECT_FALSE(TSettings().Port().has_value());
  }

  settings.SetPort(3);
  settings.SetFilename("C:\\z.dl");
  settings.Sync();
  EXPECT_EQ(TSettings().Port(), std::optional<int>(3));
  EXPECT_EQ(TSettings().Filename(), "C:\\z.dl");
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

}  // namespace

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/utf16_win32.h"
#include "settings/settings_store.h"

namespace {

// Where a Windows window keeps the same values: strings as REG_SZ, numbers as REG_DWORD.
// Strings are UTF-8 inside the program and UTF-16 in the registry, which is also where the
// ANSI calls of an older build put theirs: the system converted them from its code page as
// it stored them.
constexpr wchar_t kKey[] = L"Software\\Kestrune\\Brevant Server";

class TRegistrySettingsStore final : public TSettingsStore {
 public:
  TRegistrySettingsStore() {
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &m_Key, &disposition) != ERROR_SUCCESS) {
      m_Key = nullptr;
      return;
    }
    DWORD values = 0;
    RegQueryInfoKeyW(m_Key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    m_Existed = values > 0;
  }
  ~TRegistrySettingsStore() override {
    if (m_Key != nullptr) RegCloseKey(m_Key);
  }

  bool Existed() const override { return m_Existed; }

  // A value of another type (a number, bytes) is no string: it reads as missing, as does a
  // broken one, rather than as a file name nobody gave.
  std::optional<std::string> String(const std::string& name) const override {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Query(name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ))
      return std::nullopt;
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // The registry keeps the bytes it was given: the text ends at its first NUL, if any.
    text.resize(std::min(text.size(), text.find(L'\0')));
    return Utf8FromWide(text);
  }

  void SetString(const std::string& name, const std::string& value) override {
    if (m_Key == nullptr) return;
    const std::wstring text = WideFromUtf8(value);
    RegSetValueExW(m_Key, WideFromUtf8(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  std::optional<int32_t> Integer(const std::string& name) const override {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Query(name, &type, &data)) return std::nullopt;
    if (type == REG_DWORD) {
      if (data.size() != sizeof(DWORD)) return std::nullopt;
      DWORD number;
      std::memcpy(&number, data.data(), sizeof number);
      return static_cast<int32_t>(number);
    }
    // A number kept as text (QSettings writes some that way) is still a number.
    const std::optional<std::string> text = String(name);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text->c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
      return std::nullopt;
    return static_cast<int32_t>(number);
  }

  void SetInteger(const std::string& name, int32_t value) override {
    if (m_Key == nullptr) return;
    const DWORD number = static_cast<DWORD>(value);
    RegSetValueExW(m_Key, WideFromUtf8(name).c_str(), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&number), sizeof number);
  }

  // Every value is in the registry once set; this only puts them on the disk now.
  void Sync() override {
    if (m_Key != nullptr) RegFlushKey(m_Key);
  }

 private:
  bool Query(const std::string& name, DWORD* type, std::vector<BYTE>* data) const {
    if (m_Key == nullptr) return false;
    const std::wstring key = WideFromUtf8(name);
    // The value may change between the question of its size and its reading.
    for (int attempt = 0; attempt < 3; ++attempt) {
      DWORD size = 0;
      if (RegQueryValueExW(m_Key, key.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS)
        return false;
      data->resize(size);
      const LONG result = RegQueryValueExW(m_Key, key.c_str(), nullptr, type, data->data(), &size);
      if (result == ERROR_MORE_DATA) continue;
      if (result != ERROR_SUCCESS) return false;
      data->resize(size);
      return true;
    }
    return false;
  }

  HKEY m_Key = nullptr;
  bool m_Existed = false;
};

}  // namespace

std::unique_ptr<TSettingsStore> OpenSettingsStore() {
  return std::make_unique<TRegistrySettingsStore>();
}

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/settings_store.h"

namespace {

// Where a Windows window built with Qt keeps the same values (QSettings' native format):
// strings as REG_SZ, numbers as REG_DWORD.
constexpr wchar_t kKey[] = L"Software\\Kestrune\\Brevant Server";

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// File names travel in the program as the system's ANSI code page, as its C library and
// the ...A calls take them.
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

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

  std::optional<std::string> String(const std::string& name) const override {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Query(name, &type, &data)) return std::nullopt;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring text(reinterpret_cast<const wchar_t*>(data.data()),
                        data.size() / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return Narrow(text);
    }
    if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
      DWORD number;
      std::memcpy(&number, data.data(), sizeof number);
      return std::to_string(static_cast<int32_t>(number));
    }
    return std::nullopt;
  }

  void SetString(const std::string& name, const std::string& value) override {
    if (m_Key == nullptr) return;
    const std::wstring text = Wide(value);
    RegSetValueExW(m_Key, Wide(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  std::optional<int32_t> Integer(const std::string& name) const override {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!Query(name, &type, &data)) return std::nullopt;
    if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
      DWORD number;
      std::memcpy(&number, data.data(), sizeof number);
      return static_cast<int32_t>(number);
    }
    // A number kept as text (QSettings writes some that way) is still a number.
    const std::optional<std::string> text = String(name);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const long number = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0') return std::nullopt;
    return static_cast<int32_t>(number);
  }

  void SetInteger(const std::string& name, int32_t value) override {
    if (m_Key == nullptr) return;
    const DWORD number = static_cast<DWORD>(value);
    RegSetValueExW(m_Key, Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  }

  // Every value is in the registry once set; this only puts them on the disk now.
  void Sync() override {
    if (m_Key != nullptr) RegFlushKey(m_Key);
  }

 private:
  bool Query(const std::string& name, DWORD* type, std::vector<BYTE>* data) const {
    if (m_Key == nullptr) return false;
    const std::wstring key = Wide(name);
    DWORD size = 0;
    if (RegQueryValueExW(m_Key, key.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS)
      return false;
    data->resize(size);
    if (RegQueryValueExW(m_Key, key.c_str(), nullptr, type, data->data(), &size) != ERROR_SUCCESS)
      return false;
    data->resize(size);
    return true;
  }

  HKEY m_Key = nullptr;
  bool m_Existed = false;
};

}  // namespace

std::unique_ptr<TSettingsStore> OpenSettingsStore() {
  return std::make_unique<TRegistrySettingsStore>();
}

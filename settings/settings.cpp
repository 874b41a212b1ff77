/*
 * Wraps a TSettingsStore with the program's named values. Reads fall back to defaults where the
 * store has nothing: an empty string, an empty recent entry, or the default device. The recent
 * list, the directory and the port devices are synced as they are written; the file name and port
 * wait for Sync or the destructor.
 */
#include "settings/settings.h"

#include <algorithm>

#include "platform/file_names.h"
#include "platform/serial_port.h"

namespace {

// Gives Recent0..Recent4 for i = 0..4.
std::string RecentKey(int i) {
  return "Recent" + std::to_string(i);
}
std::string DeviceKey(int n) {
  return "PortDevice" + std::to_string(n);
}

}  // namespace

TSettings::TSettings(std::unique_ptr<TSettingsStore> store) : m_Store(std::move(store)) {}

// Flushes the values that SetFilename and SetPort leave unsynced.
TSettings::~TSettings() {
  m_Store->Sync();
}

std::string TSettings::Filename() const {
  return m_Store->String("Filename").value_or("");
}

void TSettings::SetFilename(const std::string& name) {
  m_Store->SetString("Filename", name);
}

std::optional<int> TSettings::Port() const {
  return m_Store->Integer("Port");
}

void TSettings::SetPort(int index) {
  m_Store->SetInteger("Port", index);
}

std::vector<std::string> TSettings::RecentFiles() const {
  std::vector<std::string> list;
  for (int i = 0; i < kRecentEntries; ++i)
    list.push_back(m_Store->String(RecentKey(i)).value_or(""));
  return list;
}

// Slots past the list's end are written empty, so a shorter list clears old entries: a two-entry
// list leaves Recent2..Recent4 empty.
void TSettings::StoreRecentFiles(const std::vector<std::string>& list) {
  for (int i = 0; i < kRecentEntries; ++i) {
    const std::string entry =
        i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : "";
    m_Store->SetString(RecentKey(i), entry);
  }
  m_Store->Sync();
}

std::optional<std::string> TSettings::Dir() const {
  return m_Store->String("dir");
}

void TSettings::SetDir(const std::string& dir) {
  m_Store->SetString("dir", dir);
  m_Store->Sync();
}

std::string TSettings::PortDevice(int n) const {
  const std::optional<std::string> stored = m_Store->String(DeviceKey(n));
  // An empty stored device counts as none, so it falls back to the default.
  if (stored && !stored->empty()) return *stored;
  return DefaultComPortDevice(n);
}

void TSettings::SetPortDevice(int n, const std::string& device) {
  m_Store->SetString(DeviceKey(n), device);
  m_Store->Sync();
  // The store is written first, then the serial layer, so the next open of COMn: uses the new
  // device at once.
  SetComPortDevice(n, device);
}

void TSettings::ApplyPortDevices() const {
  for (int n = 1; n <= 4; ++n) SetComPortDevice(n, PortDevice(n));
}

void TSettings::Sync() {
  m_Store->Sync();
}

TNameCase PlatformNameCase() {
  return FileNamesIgnoreCase() ? TNameCase::Insensitive : TNameCase::Sensitive;
}

void AddRecentFile(std::vector<std::string>& list, const std::string& name, TNameCase nameCase) {
  auto it = std::find_if(list.begin(), list.end(), [&](const std::string& e) {
    return nameCase == TNameCase::Insensitive ? SameNameIgnoringCase(e, name) : e == name;
  });
  // Removing the match before the insert keeps the list free of duplicates. The list may still
  // grow past kRecentEntries; StoreRecentFiles writes only the first five.
  if (it != list.end()) list.erase(it);
  list.insert(list.begin(), name);
}

int ClampPortIndex(int stored) {
  return std::clamp(stored, -1, 3);
}

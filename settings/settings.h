#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_store.h"

// The per-user store: organisation "Kestrune", application "Brevant Server" (on Windows the
// registry key Software\Kestrune\Brevant Server), with the value names "Filename" (string),
// "Port" (integer), "Recent0".."Recent4" (strings) and "dir" (string). On Linux it also
// keeps the device that each of the names COM1: to COM4: stands for. File names go in and
// come out byte for byte: one that the locale can't spell is kept as a byte array.
class TSettings {
 public:
  static constexpr int kRecentEntries = 5;

  // On the platform's own store, or on the one given (tests).
  explicit TSettings(std::unique_ptr<TSettingsStore> store = OpenSettingsStore());
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // Whether the store held the key when it was opened (false on the first start).
  bool Existed() const { return m_Store->Existed(); }

  std::string Filename() const;
  void SetFilename(const std::string& name);

  // The stored radio-group index, or nothing when there is none.
  std::optional<int> Port() const;
  void SetPort(int index);

  // Always kRecentEntries entries, empty strings for missing values.
  std::vector<std::string> RecentFiles() const;
  // Writes entries 0..4 of the list to Recent0..Recent4.
  void StoreRecentFiles(const std::vector<std::string>& list);

  std::optional<std::string> Dir() const;
  void SetDir(const std::string& dir);

  // The device behind "COMn:" (n = 1..4); the default when none is stored.
  std::string PortDevice(int n) const;
  void SetPortDevice(int n, const std::string& device);
  // Hands the four devices to the serial layer, so that "COMn:" opens them.
  void ApplyPortDevices() const;

  void Sync();

 private:
  std::unique_ptr<TSettingsStore> m_Store;
};

// How file names are told apart: Windows ignores letter case; elsewhere "A.DL" and "a.dl"
// are two files.
enum class TNameCase { Sensitive, Insensitive };
TNameCase PlatformNameCase();

// The recent-file list's rule: the name goes to the front; an entry that names the same file
// is removed first.
void AddRecentFile(std::vector<std::string>& list, const std::string& name,
                   TNameCase nameCase = PlatformNameCase());

// The radio group takes an index below -1 as -1 (nothing selected) and above 3 as 3.
int ClampPortIndex(int stored);

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The per-user store that the settings live in: organisation "Kestrune", application
// "Brevant Server", values by name, each a string or a 32-bit integer. The platform chooses
// where: QSettings' native store where Qt is (the window, and the command line on Linux),
// the registry key HKEY_CURRENT_USER\Software\Kestrune\Brevant Server for the Windows command
// line, which a Windows window built with Qt reads the same.
class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;

  // Whether the store held any value when it was opened (false on the first start).
  virtual bool Existed() const = 0;
  // A string comes back byte for byte as it was stored; nothing when there is no such value.
  virtual std::optional<std::string> String(const std::string& name) const = 0;
  virtual void SetString(const std::string& name, const std::string& value) = 0;
  // Nothing when there is no such value or it holds no number.
  virtual std::optional<int32_t> Integer(const std::string& name) const = 0;
  virtual void SetInteger(const std::string& name, int32_t value) = 0;
  // Makes what was set last permanent now.
  virtual void Sync() = 0;
};

// The platform's store.
std::unique_ptr<TSettingsStore> OpenSettingsStore();

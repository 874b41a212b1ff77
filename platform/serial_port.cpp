// What every platform's serial port shares: the devices behind the port names.

#include "platform/serial_port.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "platform/terminate_signal.h"

namespace {

std::mutex g_TableMutex;

// Holds the COM1 to COM4 device table, filled on first use from the platform defaults. Both
// callers touch it only under g_TableMutex.
std::array<std::string, 4>& ComDevices() {
  static std::array<std::string, 4> devices = {DefaultComPortDevice(1), DefaultComPortDevice(2),
                                               DefaultComPortDevice(3), DefaultComPortDevice(4)};
  return devices;
}

}  // namespace

bool TSerialPort::Terminating() const {
  return m_Terminate != nullptr && m_Terminate->IsRaised();
}

// Keeps only the first failure reason, so a later symptom cannot overwrite the cause. It always
// returns -1 for callers to pass on.
int TSerialPort::Failed(const std::string& reason) {
  if (m_FailureReason.empty()) m_FailureReason = reason;
  return -1;
}

// Closes any open device and clears every earlier error before resolving the name. The failure
// kind starts as Device, and an open that fails later reports that kind unless the opener sets
// another.
bool TSerialPort::BeginOpen(const std::string& name, std::string* device) {
  Close();
  m_LastError.clear();
  m_FailureReason.clear();
  m_LastReason.clear();
  m_LastErrno = 0;
  m_LastFailure = TOpenFailure::Device;
  *device = ResolvePortName(name);
  if (device->empty()) {
    return OpenFailed(name, ENODEV, "no serial device stands for this port name");
  }
  return true;
}

void SetComPortDevice(int n, const std::string& device) {
  if (n < 1 || n > 4) return;
  std::lock_guard<std::mutex> lock(g_TableMutex);
  ComDevices()[static_cast<std::size_t>(n - 1)] = device;
}

std::string ComPortDevice(int n) {
  if (n < 1 || n > 4) return {};
  std::lock_guard<std::mutex> lock(g_TableMutex);
  return ComDevices()[static_cast<std::size_t>(n - 1)];
}

std::string ComPortName(int n) {
  return "COM" + std::to_string(n) + ":";
}

std::string ResolvePortName(const std::string& name) {
  // "COM" + digits + ":" in any letter case.
  if (name.size() >= 5 && (name[0] == 'C' || name[0] == 'c') &&
      (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
      name.back() == ':') {
    // Takes the text between "COM" and the colon, so "com12:" gives "12". With fewer than three
    // digits stoi stays in range, and ComPortDevice returns empty outside 1 to 4.
    const std::string digits = name.substr(3, name.size() - 4);
    if (!digits.empty() && digits.size() < 3 &&
        std::all_of(digits.begin(), digits.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      return ComPortDevice(std::stoi(digits));
    }
  }
  // Any other name is used as a device path as it stands.
  return name;
}

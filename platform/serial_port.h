#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_port.h"
#include "platform/line_rate.h"

class TTerminateSignal;

// A serial device opened raw at 8 data bits, no parity, 1 stop bit, no flow control,
// with DTR and RTS held inactive. Works with real serial devices and pseudo-terminals.
class TSerialPort final : public TBytePort {
 public:
  TSerialPort();
  ~TSerialPort() override;
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // How the modem-control outputs are left at open.
  enum class TModemLines {
    Inactive,  // DTR and RTS held inactive
    Default,   // as the device raises them when it is opened
  };

  // `name` is a port name "COM1:".."COM4:" (see ResolvePortName) or a device path.
  // On failure the port stays closed and LastError() holds the system's reason.
  bool Open(const std::string& name, int baud = kLineBaud,
            TModemLines lines = TModemLines::Inactive);

  // The reason of the last failed Open, with advice where there is one, for the log.
  const std::string& LastError() const { return m_LastError; }
  // The same reason without advice ("/dev/ttyUSB0: Permission denied"), and the system's
  // error number behind it (0 when there was none).
  const std::string& LastReason() const { return m_LastReason; }
  int LastErrno() const { return m_LastErrno; }

  // What the last failed Open stumbled on: the device itself, or its line settings.
  enum class TOpenFailure { None, Device, LineSettings };
  TOpenFailure LastFailure() const { return m_LastFailure; }

  // Reads and writes return at once when this signal is raised. May be null.
  void SetTerminateSignal(const TTerminateSignal* signal) { m_Terminate = signal; }

  bool IsOpen() const override;
  bool Write(const void* data, std::size_t length) override;
  int Read(void* buffer, std::size_t wanted, int timeoutMs) override;
  void Purge() override;
  void Close() override;
  std::string FailureReason() const override { return m_FailureReason; }
  int OutputQueued() override;
  int InputAvailable() override;
  int Baud() const override { return m_Baud; }

  // The open device as the platform holds it (defined by the platform's code); null while
  // closed.
  struct TDevice;
  const TDevice* Device() const { return m_Device.get(); }

  // Bytes that came in and went out since construction. Counted on the thread that reads
  // and writes, readable from any thread.
  uint64_t BytesReceived() const { return m_Received.load(std::memory_order_relaxed); }
  uint64_t BytesSent() const { return m_Sent.load(std::memory_order_relaxed); }

 private:
  bool Terminating() const;
  // Records why the device failed; every later Read and Write fails at once.
  int Failed(const std::string& reason);
  bool OpenFailed(const std::string& device, int err, const std::string& reason = {});
  // What every Open does first: closes, forgets the last failure and resolves the port name
  // into *device. False (the failure recorded) when no device stands for the name.
  bool BeginOpen(const std::string& name, std::string* device);

  std::unique_ptr<TDevice> m_Device;
  int m_Baud = kLineBaud;
  std::string m_LastError;
  std::string m_FailureReason;
  std::string m_LastReason;
  int m_LastErrno = 0;
  TOpenFailure m_LastFailure = TOpenFailure::None;
  std::atomic<uint64_t> m_Received{0};
  std::atomic<uint64_t> m_Sent{0};
  const TTerminateSignal* m_Terminate = nullptr;
};

// The four port names of the wizard stand for devices kept in the user's settings.
// n is 1..4; the defaults are the platform's first four serial ports (/dev/ttyS0 to
// /dev/ttyS3; COM1 to COM4 on Windows).
void SetComPortDevice(int n, const std::string& device);
std::string ComPortDevice(int n);
std::string DefaultComPortDevice(int n);

// The port name of port n: "COM" + n + ":" ("COM1:"), which ResolvePortName reads.
std::string ComPortName(int n);

// "COM1:".."COM4:" become their devices (any other "COMn:" becomes empty, which no open
// accepts); every other name is taken as a device path.
std::string ResolvePortName(const std::string& name);

// What to do about a device this user may not open: change its mode when the user owns it
// and the mode denies them, else join the group that owns it, or, when that group has no
// access either, have the device's mode changed.
std::string AccessAdvice(const std::string& device);

// Where the device nodes and the kernel's view of them live; tests point these at
// directories of their own.
struct TDeviceRoots {
  std::string dev = "/dev";
  std::string sysTty = "/sys/class/tty";
};

// One serial device as the port page offers it.
struct TSerialDevice {
  std::string path;         // what the user picks: "/dev/ttyUSB0", a by-id name, "COM7"
  std::string node;         // the device node behind it (a by-id name's target)
  bool usbAdapter = false;  // ttyUSB, ttyACM, named in /dev/serial/by-id; on a USB bus
  std::string name;         // readable: from the by-id entry; the driver's "USB Serial Port
                            // (COM7)" on Windows
  std::string problem;      // why it can't be opened, in the system's words; empty: usable

  bool operator==(const TSerialDevice&) const = default;
};

// Whether a device node (or what a by-id name leads to) is there at all.
bool DeviceNodeExists(const std::string& path);

// Why `path` can't serve as a serial line, without opening it (opening raises DTR, which
// some boxes take as a reset): empty when it looks usable.
std::string ProbeSerialDevice(const std::string& path, const TDeviceRoots& roots = {});

// The serial devices present: /dev/serial/by-id entries first, then ttyUSB, ttyACM, ttyS.
// On Windows the ports of the system's serial device map, USB adapters first, then by
// number (COM2 before COM10); cheap enough to call every second.
std::vector<TSerialDevice> ListSerialDevices(const TDeviceRoots& roots = {});

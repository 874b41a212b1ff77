#pragma once

#include <string>
#include <vector>

#include "platform/byte_port.h"

class TTerminateSignal;

// A serial device opened raw at 8 data bits, no parity, 1 stop bit, no flow control,
// with DTR and RTS held inactive. Works with real serial devices and pseudo-terminals.
class TSerialPort final : public TBytePort {
 public:
  TSerialPort() = default;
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
  bool Open(const std::string& name, int baud = 19200, TModemLines lines = TModemLines::Inactive);

  // The reason of the last failed Open, for the log and the command line.
  const std::string& LastError() const { return m_LastError; }

  // What the last failed Open stumbled on: the device itself, or its line settings.
  enum class TOpenFailure { None, Device, LineSettings };
  TOpenFailure LastFailure() const { return m_LastFailure; }

  // Reads and writes return at once when this signal is raised. May be null.
  void SetTerminateSignal(const TTerminateSignal* signal) { m_Terminate = signal; }

  bool IsOpen() const override { return m_Fd >= 0; }
  bool Write(const void* data, std::size_t length) override;
  int Read(void* buffer, std::size_t wanted, int timeoutMs) override;
  void Purge() override;
  void Close() override;
  std::string FailureReason() const override { return m_FailureReason; }

  int Fd() const { return m_Fd; }

 private:
  bool Terminating() const;
  // Records why the device failed; every later Read and Write fails at once.
  int Failed(const std::string& reason);

  int m_Fd = -1;
  int m_Baud = 19200;
  std::string m_LastError;
  std::string m_FailureReason;
  TOpenFailure m_LastFailure = TOpenFailure::None;
  const TTerminateSignal* m_Terminate = nullptr;
};

// The four port names of the wizard stand for devices kept in the user's settings.
// n is 1..4; the defaults are /dev/ttyS0 to /dev/ttyS3.
void SetComPortDevice(int n, const std::string& device);
std::string ComPortDevice(int n);
std::string DefaultComPortDevice(int n);

// "COM1:".."COM4:" become their devices (any other "COMn:" becomes empty, which no open
// accepts); every other name is taken as a device path.
std::string ResolvePortName(const std::string& name);

// The serial devices present: /dev/serial/by-id entries first, then ttyUSB, ttyACM, ttyS.
std::vector<std::string> ListSerialDevices();

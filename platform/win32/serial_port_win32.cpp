#include "platform/win32/serial_port_win32.h"

#include <mmsystem.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win32/system_error_win32.h"
#include "platform/win32/terminate_signal_win32.h"
#include "platform/win32/utf16_win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait of a read with no deadline: the driver's time-out must be finite.
constexpr DWORD kLongestWaitMs = 1000;
// The system timer's resolution while a port is open (ms): the sender's waits between
// writes last a few byte times, and the default tick (15.6 ms) would leave the line idle.
constexpr UINT kTimerResolutionMs = 1;
// Reads after the deadline for bytes that the driver says are waiting.
constexpr int kLateReads = 3;

bool IsComName(const std::string& name) {
  return name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0 &&
         std::all_of(name.begin() + 3, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "COM12" and "com3" are device names of their own; CreateFile takes COM10 and above only
// in the device namespace.
std::wstring DevicePath(const std::string& device) {
  return WideFromUtf8(IsComName(device) ? "\\\\.\\" + device : device);
}

// Reads return as soon as one byte is in, or with nothing after `ms`.
bool SetReadTimeout(TSerialPort::TDevice& d, DWORD ms) {
  if (d.readTimeoutMs == ms) return true;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(d.handle, &t)) return false;
  d.readTimeoutMs = ms;
  return true;
}

enum class TWaitResult { Done, Terminated, Failed };

// Waits for an overlapped operation, or for the session to stop, in which case the
// operation is called off (a synchronous read could not be) and its end awaited. A read
// waits at most `ms`, its own time-out: the driver's are not kept everywhere (Wine's COM
// ports on a pseudo-terminal ignore them), so one that runs out is called off here, with
// what it had read (a byte the driver still holds is read next time).
TWaitResult Await(HANDLE handle, OVERLAPPED& ov, HANDLE terminate, DWORD* count, DWORD* error,
                  DWORD ms = INFINITE) {
  const HANDLE events[2] = {ov.hEvent, terminate};
  const DWORD n = terminate != nullptr ? 2 : 1;
  const DWORD woke = WaitForMultipleObjects(n, events, FALSE, ms);
  if (woke == WAIT_OBJECT_0 + 1) {
    CancelIoEx(handle, &ov);
    GetOverlappedResult(handle, &ov, count, TRUE);
    return TWaitResult::Terminated;
  }
  if (woke == WAIT_TIMEOUT) {
    CancelIoEx(handle, &ov);
    if (!GetOverlappedResult(handle, &ov, count, TRUE)) {
      const DWORD why = GetLastError();
      if (why != ERROR_OPERATION_ABORTED) {
        *error = why;
        return TWaitResult::Failed;
      }
    }
    return TWaitResult::Done;
  }
  if (GetOverlappedResult(handle, &ov, count, TRUE)) return TWaitResult::Done;
  *error = GetLastError();
  return TWaitResult::Failed;
}

}  // namespace

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort() {
  Close();
}

bool TSerialPort::OpenFailed(const std::string& device, int err, const std::string& reason) {
  m_LastErrno = err;
  m_LastReason = device + ": " + reason;
  // The reason says already when another program holds the port (OpenRefusal).
  m_LastError = m_LastReason;
  return false;
}

namespace {

// What the system says when a port will not open, in the words a technician needs first:
// Windows answers "Access is denied" for a port that another program holds.
std::string OpenRefusal(DWORD error) {
  const std::string system = SystemErrorText(error);
  switch (ErrnoOf(error)) {
    case EBUSY:
      return "in use by another program (" + system + ")";
    case ENOENT:
      return "not present (" + system + ")";
    default:
      return system;
  }
}

// A port is claimed by a named object that exists while one program of the session has it
// open: Windows refuses a second opener of a COM port, but some port drivers (and Wine) let
// two programs read the same line, each taking bytes meant for the other. The object goes
// with the last handle to it, also when the program ends without closing the port. True when
// another program has the port; *claim holds this one's claim (null when none could be
// made, which leaves the refusal to Windows).
bool PortClaimed(const std::string& device, HANDLE* claim) {
  std::wstring port = WideFromUtf8(device);
  // The name of an object takes no backslash beyond its namespace's.
  std::replace(port.begin(), port.end(), L'\\', L'/');
  CharUpperBuffW(port.data(), static_cast<DWORD>(port.size()));
  const std::wstring name = L"Local\\Kestrune.BrevantServer.Port." + port;
  *claim = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (*claim != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(*claim);
    *claim = nullptr;
    return true;
  }
  return false;
}

}  // namespace

bool TSerialPort::Open(const std::string& name, int baud, TModemLines modemLines) {
  std::string device;
  if (!BeginOpen(name, &device)) return false;
  HANDLE claim = nullptr;
  if (PortClaimed(device, &claim)) return OpenFailed(device, EBUSY, "in use by another program");
  // No sharing: a COM port is one program's at a time, and Windows refuses a second opener.
  const HANDLE handle = CreateFileW(DevicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (claim != nullptr) CloseHandle(claim);
    return OpenFailed(device, ErrnoOf(error), OpenRefusal(error));
  }
  auto fail = [&](TOpenFailure what, DWORD error, const std::string& prefix) {
    if (claim != nullptr) CloseHandle(claim);
    CloseHandle(handle);
    m_LastFailure = what;
    return OpenFailed(device, what == TOpenFailure::Device ? ENOTTY : EINVAL,
                      prefix + SystemErrorText(error));
  };
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) {
    return fail(TOpenFailure::Device, GetLastError(), "not a serial device: ");
  }
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  const DCB lineOnly = dcb;
  if (modemLines == TModemLines::Inactive) {
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
  } else {
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
  }
  if (!SetCommState(handle, &dcb)) {
    // Some ports (virtual ones, adapters without modem lines) may refuse the modem lines but
    // take the line settings alone.
    DCB second = lineOnly;
    if (!SetCommState(handle, &second)) {
      return fail(TOpenFailure::LineSettings, GetLastError(), "line settings refused: ");
    }
    (void)EscapeCommFunction(handle, modemLines == TModemLines::Inactive ? CLRDTR : SETDTR);
    (void)EscapeCommFunction(handle, modemLines == TModemLines::Inactive ? CLRRTS : SETRTS);
  }
  // The receive queue is not purged here: the box may already have said its first byte.
  auto opened = std::make_unique<TDevice>();
  opened->handle = handle;
  opened->claim = claim;
  opened->readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  opened->writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  opened->readTimeoutMs = MAXDWORD;  // unknown: the first read sets it
  if (opened->readDone == nullptr || opened->writeDone == nullptr ||
      !SetReadTimeout(*opened, kLongestWaitMs)) {
    const DWORD error = GetLastError();
    if (opened->readDone) CloseHandle(opened->readDone);
    if (opened->writeDone) CloseHandle(opened->writeDone);
    return fail(TOpenFailure::LineSettings, error, "line settings refused: ");
  }
  m_Device = std::move(opened);
  m_Device->timerResolution = timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR;
  m_Baud = baud;
  m_LastFailure = TOpenFailure::None;
  return true;
}

bool TSerialPort::IsOpen() const {
  return m_Device != nullptr;
}

void TSerialPort::Close() {
  if (m_Device) {
    CancelIoEx(m_Device->handle, nullptr);
    CloseHandle(m_Device->handle);
    CloseHandle(m_Device->readDone);
    CloseHandle(m_Device->writeDone);
    if (m_Device->claim != nullptr) CloseHandle(m_Device->claim);
    if (m_Device->timerResolution) timeEndPeriod(kTimerResolutionMs);
    m_Device.reset();
  }
}

bool TSerialPort::Write(const void* data, std::size_t length) {
  if (!m_Device || Terminating() || !m_FailureReason.empty()) return false;
  const HANDLE terminate = m_Terminate != nullptr ? m_Terminate->Impl().event : nullptr;
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    OVERLAPPED ov{};
    ov.hEvent = m_Device->writeDone;
    ResetEvent(ov.hEvent);
    const DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
    DWORD n = 0;
    DWORD error = 0;
    if (!WriteFile(m_Device->handle, p, chunk, nullptr, &ov)) {
      error = GetLastError();
      if (error != ERROR_IO_PENDING) {
        Failed(SystemErrorText(error));
        return false;
      }
    }
    const TWaitResult result = Await(m_Device->handle, ov, terminate, &n, &error);
    if (result == TWaitResult::Terminated) return false;
    if (result == TWaitResult::Failed) {
      Failed(SystemErrorText(error));
      return false;
    }
    if (n == 0) {
      Failed("the device takes no bytes");
      return false;
    }
    p += n;
    length -= n;
    m_Sent.fetch_add(n, std::memory_order_relaxed);
  }
  return true;
}

int TSerialPort::Read(void* buffer, std::size_t wanted, int timeoutMs) {
  if (!m_Device) return -1;
  // A device that has failed (unplugged) never comes back.
  if (!m_FailureReason.empty()) return -1;
  const HANDLE terminate = m_Terminate != nullptr ? m_Terminate->Impl().event : nullptr;
  auto* p = static_cast<uint8_t*>(buffer);
  std::size_t got = 0;
  // Each byte arrives no later than the read's own deadline, so "T ms after the read began
  // or after the last byte, whichever comes first" is always T ms after the read began.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // A driver that was itself kept waiting can end a read as timed out with the byte already
  // in (Wine under load does): bytes waiting past the deadline are still taken, a few times.
  int lateReads = 0;
  while (got < wanted) {
    if (Terminating()) return static_cast<int>(got);
    DWORD waitMs = kLongestWaitMs;
    if (timeoutMs >= 0) {
      const auto now = Clock::now();
      if (now >= deadline) {
        COMSTAT status{};
        DWORD errors = 0;
        if (++lateReads > kLateReads || !ClearCommError(m_Device->handle, &errors, &status) ||
            status.cbInQue == 0)
          break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      waitMs = static_cast<DWORD>(std::clamp<long long>(left, 1, kLongestWaitMs));
    }
    if (!SetReadTimeout(*m_Device, waitMs)) {
      const int failed = Failed(SystemErrorText(GetLastError()));
      return got > 0 ? static_cast<int>(got) : failed;
    }
    OVERLAPPED ov{};
    ov.hEvent = m_Device->readDone;
    ResetEvent(ov.hEvent);
    const std::size_t left = wanted - got;
    const DWORD ask = left > 65536 ? 65536 : static_cast<DWORD>(left);
    DWORD n = 0;
    DWORD error = 0;
    TWaitResult result = TWaitResult::Done;
    if (!ReadFile(m_Device->handle, p + got, ask, nullptr, &ov)) {
      error = GetLastError();
      result = error == ERROR_IO_PENDING
                   ? Await(m_Device->handle, ov, terminate, &n, &error, waitMs)
                   : TWaitResult::Failed;
    } else {
      GetOverlappedResult(m_Device->handle, &ov, &n, FALSE);
    }
    if (result == TWaitResult::Terminated) {
      got += n;
      m_Received.fetch_add(n, std::memory_order_relaxed);
      return static_cast<int>(got);
    }
    // A read that found the line quiet may end as a time-out rather than with no bytes.
    if (result == TWaitResult::Failed && error != ERROR_TIMEOUT && error != WAIT_TIMEOUT) {
      const int failed = Failed(SystemErrorText(error));
      return got > 0 ? static_cast<int>(got) : failed;
    }
    got += n;
    m_Received.fetch_add(n, std::memory_order_relaxed);
  }
  return static_cast<int>(got);
}

int TSerialPort::OutputQueued() {
  COMSTAT status{};
  DWORD errors = 0;
  if (!m_Device || !ClearCommError(m_Device->handle, &errors, &status)) return 0;
  return static_cast<int>(std::min<DWORD>(status.cbOutQue, 1 << 30));
}

int TSerialPort::InputAvailable() {
  COMSTAT status{};
  DWORD errors = 0;
  if (!m_Device || !ClearCommError(m_Device->handle, &errors, &status)) return 0;
  return static_cast<int>(std::min<DWORD>(status.cbInQue, 1 << 30));
}

void TSerialPort::Purge() {
  if (!m_Device) return;
  // Throwing away the output queue would lose bytes this side has just written (the END that
  // closes a message): let them leave first, for no longer than the line needs.
  COMSTAT status{};
  DWORD errors = 0;
  if (ClearCommError(m_Device->handle, &errors, &status) && status.cbOutQue > 0) {
    const auto limit = Clock::now() + std::chrono::milliseconds(200 + status.cbOutQue * 10000LL /
                                                                          std::max(m_Baud, 1));
    while (status.cbOutQue > 0 && Clock::now() < limit) {
      if (m_Terminate ? m_Terminate->SleepFor(1) : (Sleep(1), false)) break;
      if (!ClearCommError(m_Device->handle, &errors, &status)) break;
    }
  }
  PurgeComm(m_Device->handle, PURGE_RXCLEAR);
}

std::string DefaultComPortDevice(int n) {
  if (n < 1 || n > 4) return {};
  return "COM" + std::to_string(n);
}

std::string AccessAdvice(const std::string& device) {
  return "another program holds " + device + ": close it";
}

bool DeviceNodeExists(const std::string& path) {
  if (!IsComName(path))
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  // A pulled USB adapter takes its DOS device name with it.
  wchar_t target[1024];
  if (QueryDosDeviceW(WideFromUtf8(path).c_str(), target, 1024) != 0) return true;
  // Not every system lists its ports there (Wine does not): then only a device that is not
  // found is gone. Asking for no access reads and writes nothing on the line.
  const HANDLE handle = CreateFileW(DevicePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  return ErrnoOf(GetLastError()) != ENOENT;
}

std::string ProbeSerialDevice(const std::string& path, const TDeviceRoots&) {
  // Opening the port to look would raise DTR, which some boxes take as a reset.
  return DeviceNodeExists(path) ? std::string() : "not present";
}

namespace {

class TRegKey {
 public:
  TRegKey(HKEY parent, const std::wstring& path) {
    if (parent == nullptr ||
        RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &m_Key) != ERROR_SUCCESS)
      m_Key = nullptr;
  }
  ~TRegKey() {
    if (m_Key != nullptr) RegCloseKey(m_Key);
  }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  HKEY Get() const { return m_Key; }

  std::vector<std::wstring> SubKeys() const {
    std::vector<std::wstring> names;
    if (m_Key == nullptr) return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      const LONG result =
          RegEnumKeyExW(m_Key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_MORE_DATA) continue;  // no key name of ours is that long
      if (result != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

  // A REG_SZ value up to its first NUL; nothing when it is missing or of another type.
  std::wstring String(const wchar_t* value) const {
    if (m_Key == nullptr) return {};
    wchar_t data[512];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(m_Key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
      return {};
    const std::wstring text(data, size / sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
  }

 private:
  HKEY m_Key = nullptr;
};

// A port as the system's serial device map lists it, with what the device tree says of it.
struct TListedPort {
  std::string port;  // "COM7"
  std::wstring friendlyName;
  bool usb = false;
};

// Every port of the serial device map: the value names are the drivers' devices
// ("\Device\VCP0"), the data the port names.
std::vector<std::pair<std::wstring, std::wstring>> SerialDeviceMap() {
  std::vector<std::pair<std::wstring, std::wstring>> map;
  const TRegKey key(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
  if (key.Get() == nullptr) return map;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t data[64];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    const LONG result = RegEnumValueW(key.Get(), i, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &size);
    if (result == ERROR_MORE_DATA) continue;  // not a port name
    if (result != ERROR_SUCCESS) break;
    if (type != REG_SZ) continue;
    std::wstring port(data, size / sizeof(wchar_t));
    port = port.substr(0, port.find(L'\0'));
    if (!port.empty()) map.emplace_back(std::wstring(name, nameLength), port);
  }
  std::sort(map.begin(), map.end());
  return map;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The device tree names each port's device: Enum\<bus>\<device>\<instance> holds the
// readable "FriendlyName", and its "Device Parameters" the port name. Read only through the
// registry, as every user may.
void NameFromDeviceTree(std::vector<TListedPort>& ports) {
  const TRegKey root(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum");
  for (const std::wstring& bus : root.SubKeys()) {
    const TRegKey busKey(root.Get(), bus);
    // FTDI's driver keeps its adapters under a bus of its own.
    const bool usb = bus.find(L"USB") != std::wstring::npos || SameText(bus, L"FTDIBUS");
    for (const std::wstring& device : busKey.SubKeys()) {
      const TRegKey deviceKey(busKey.Get(), device);
      for (const std::wstring& instance : deviceKey.SubKeys()) {
        const TRegKey parameters(deviceKey.Get(), instance + L"\\Device Parameters");
        const std::wstring portName = parameters.String(L"PortName");
        if (portName.empty()) continue;
        for (TListedPort& p : ports) {
          if (!SameText(WideFromUtf8(p.port), portName)) continue;
          const TRegKey instanceKey(deviceKey.Get(), instance);
          p.friendlyName = instanceKey.String(L"FriendlyName");
          p.usb = usb;
        }
      }
    }
  }
}

// Other names (a virtual port driver's "CNCA0") after the numbered ones.
unsigned long PortNumber(const std::string& port) {
  return IsComName(port) && port.size() < 10 ? std::strtoul(port.c_str() + 3, nullptr, 10) : ~0ul;
}

}  // namespace

std::vector<TSerialDevice> ListSerialDevices(const TDeviceRoots&) {
  // The device map changes when an adapter comes or goes; the device tree is walked only
  // then, not on every look of the port page.
  static std::mutex mutex;
  static std::vector<std::pair<std::wstring, std::wstring>> lastMap;
  static std::vector<TListedPort> lastPorts;
  const auto map = SerialDeviceMap();
  std::lock_guard<std::mutex> lock(mutex);
  if (map != lastMap) {
    std::vector<TListedPort> ports;
    for (const auto& entry : map) {
      const std::string port = Utf8FromWide(entry.second);
      if (std::none_of(ports.begin(), ports.end(),
                       [&](const TListedPort& p) { return p.port == port; }))
        ports.push_back({port, {}, false});
    }
    if (!ports.empty()) NameFromDeviceTree(ports);
    // Adapters first, as on the other platforms; then by number, COM2 before COM10.
    std::sort(ports.begin(), ports.end(), [](const TListedPort& a, const TListedPort& b) {
      if (a.usb != b.usb) return a.usb;
      const unsigned long na = PortNumber(a.port), nb = PortNumber(b.port);
      return na != nb ? na < nb : a.port < b.port;
    });
    lastMap = map;
    lastPorts = std::move(ports);
  }
  std::vector<TSerialDevice> result;
  for (const TListedPort& p : lastPorts) {
    TSerialDevice d;
    d.path = p.port;
    d.node = p.port;
    d.usbAdapter = p.usb;
    d.name = Utf8FromWide(p.friendlyName);
    result.push_back(std::move(d));
  }
  return result;
}

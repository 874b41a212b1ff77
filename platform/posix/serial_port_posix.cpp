#include "platform/posix/serial_port_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/posix/terminate_signal_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return 0;
  }
}

// "crw-rw----", as ls shows the device.
std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISLNK(mode) ? "l" : S_ISDIR(mode) ? "d" : "-";
  const char* const letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) text += (mode & (0400 >> i)) != 0 ? letters[i] : '-';
  return text;
}

// by-id names read "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0": the maker, the product
// and the serial number, joined by underscores, before the interface and port suffixes.
std::string ReadableAdapterName(std::string id) {
  if (id.rfind("usb-", 0) == 0) id.erase(0, 4);
  for (const char* suffix : {"-port", "-if"}) {
    const auto at = id.rfind(suffix);
    if (at != std::string::npos && at > 0 &&
        std::all_of(id.begin() + static_cast<std::ptrdiff_t>(at + std::strlen(suffix)), id.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
      id.erase(at);
  }
  std::replace(id.begin(), id.end(), '_', ' ');
  return id;
}

}  // namespace

TSerialPort::TSerialPort() = default;

TSerialPort::~TSerialPort() {
  Close();
}

bool TSerialPort::OpenFailed(const std::string& device, int err, const std::string& reason) {
  m_LastErrno = err;
  m_LastReason = device + ": " + (reason.empty() ? std::strerror(err) : reason);
  m_LastError = m_LastReason;
  if (err == EACCES || err == EPERM) m_LastError += " (" + AccessAdvice(device) + ")";
  return false;
}

bool TSerialPort::Open(const std::string& name, int baud, TModemLines modemLines) {
  std::string device;
  if (!BeginOpen(name, &device)) return false;
  const speed_t speed = BaudConstant(baud);
  if (speed == 0) {
    m_LastFailure = TOpenFailure::LineSettings;
    return OpenFailed(device, EINVAL, "unsupported baud rate " + std::to_string(baud));
  }
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailed(device, errno);
  if (!isatty(fd)) {
    ::close(fd);
    return OpenFailed(device, ENOTTY, "not a serial device");
  }
  // Nobody else may use the line while a download runs.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return OpenFailed(device, EBUSY, "in use by another program");
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    const int err = errno;
    ::close(fd);
    return OpenFailed(device, err);
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int err = errno;
    m_LastFailure = TOpenFailure::LineSettings;
    ::close(fd);
    return OpenFailed(device, err, std::string("line settings refused: ") + std::strerror(err));
  }
  if (modemLines == TModemLines::Inactive) {
    // Hold DTR and RTS inactive. A pseudo-terminal has no modem lines and refuses this.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
  }
  // Refuse further opens of the device (programs that do not take the lock included)
  // while the download runs.
  (void)ioctl(fd, TIOCEXCL);
  m_Device = std::make_unique<TDevice>(TDevice{fd});
  m_Baud = baud;
  m_LastFailure = TOpenFailure::None;
  return true;
}

bool TSerialPort::IsOpen() const {
  return m_Device != nullptr;
}

void TSerialPort::Close() {
  if (m_Device) {
    // Another holder of the device (a pseudo-terminal's owner) may hand it to a new opener.
    (void)ioctl(m_Device->fd, TIOCNXCL);
    ::close(m_Device->fd);
    m_Device.reset();
  }
}

bool TSerialPort::Write(const void* data, std::size_t length) {
  if (!m_Device || Terminating() || !m_FailureReason.empty()) return false;
  const int fd = m_Device->fd;
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
      m_Sent.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      Failed(std::strerror(errno));
      return false;
    }
    // The device's queue is full: wait until it takes more, or the session stops.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {m_Terminate ? m_Terminate->Impl().fd : -1, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return false;
    if (Terminating()) return false;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      Failed((fds[0].revents & POLLHUP) ? "the line hung up" : "the device failed");
      return false;
    }
  }
  return true;
}

int TSerialPort::Read(void* buffer, std::size_t wanted, int timeoutMs) {
  if (!m_Device) return -1;
  const int fd = m_Device->fd;
  // A device that has failed (unplugged, hung up) never comes back: waiting on it again would
  // only spin on the same hang-up.
  if (!m_FailureReason.empty()) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  std::size_t got = 0;
  // Each byte arrives no later than the read's own deadline, so "T ms after the read began
  // or after the last byte, whichever comes first" is always T ms after the read began.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  while (got < wanted) {
    if (Terminating()) return static_cast<int>(got);
    int waitMs = -1;
    if (timeoutMs >= 0) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      waitMs =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_Terminate ? m_Terminate->Impl().fd : -1, POLLIN, 0}};
    int r = poll(fds, 2, waitMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int failed = Failed(std::strerror(errno));
      return got > 0 ? static_cast<int>(got) : failed;
    }
    if (r == 0) continue;  // the deadline check above ends the read
    if (fds[1].revents != 0) return static_cast<int>(got);
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(fd, p + got, wanted - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        m_Received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // An I/O error, or no byte from a readable device: the other end is gone.
      const int failed = Failed(n < 0 ? std::strerror(errno) : "the line hung up");
      return got > 0 ? static_cast<int>(got) : failed;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      // The other end is gone (a pseudo-terminal whose master closed, an unplugged adapter).
      const int failed =
          Failed((fds[0].revents & POLLHUP) ? "the line hung up" : "the device failed");
      return got > 0 ? static_cast<int>(got) : failed;
    }
  }
  return static_cast<int>(got);
}

int TSerialPort::OutputQueued() {
  int queued = 0;
  if (!m_Device || ioctl(m_Device->fd, TIOCOUTQ, &queued) != 0) return 0;
  return std::max(queued, 0);
}

int TSerialPort::InputAvailable() {
  int available = 0;
  if (!m_Device || ioctl(m_Device->fd, FIONREAD, &available) != 0) return 0;
  return std::max(available, 0);
}

void TSerialPort::Purge() {
  if (!m_Device) return;
  const int fd = m_Device->fd;
  // Flushing the output queue would throw away bytes this side has just written (the END
  // that closes a message); let them leave first, for no longer than the line needs.
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    const auto limit =
        Clock::now() + std::chrono::milliseconds(200 + queued * 10000LL / std::max(m_Baud, 1));
    while (queued > 0 && Clock::now() < limit) {
      if (m_Terminate ? m_Terminate->SleepFor(1) : (usleep(1000), false)) break;
      if (ioctl(fd, TIOCOUTQ, &queued) != 0) break;
    }
  }
  tcflush(fd, TCIFLUSH);
}

std::string DefaultComPortDevice(int n) {
  if (n < 1 || n > 4) return {};
  return "/dev/ttyS" + std::to_string(n - 1);
}

std::string AccessAdvice(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return "ask the administrator for access to " + device;
  // The owner is judged by the owner's bits alone: an owner whose mode denies them is
  // helped by no group, only by a mode that lets them in, which they may set themselves.
  if (st.st_uid == geteuid() && (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) {
    return "you own the device, but its mode (" + ModeText(st.st_mode) +
           ") denies you: change the mode (chmod u+rw " + device + ")";
  }
  const group* g = getgrgid(st.st_gid);
  const std::string groupName =
      g != nullptr && g->gr_name != nullptr ? g->gr_name : std::to_string(st.st_gid);
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    return "join the group '" + groupName + "' that owns the device (sudo adduser $USER " +
           groupName + "), then log in again";
  }
  // Joining the group of a device that gives its group no access changes nothing.
  const passwd* owner = getpwuid(st.st_uid);
  const std::string ownerName =
      owner != nullptr && owner->pw_name != nullptr ? owner->pw_name : std::to_string(st.st_uid);
  return "only its owner '" + ownerName + "' may open the device (" + ModeText(st.st_mode) +
         "): ask the administrator to give a group of yours read and write access to it "
         "(MODE=\"0660\" in a udev rule)";
}

bool DeviceNodeExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string ProbeSerialDevice(const std::string& path, const TDeviceRoots& roots) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (access(path.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  // Every possible 8250 port has a node; the kernel's port type 0 means no UART answered.
  std::error_code ec;
  const std::string node = fs::canonical(path, ec).filename().string();
  if (!ec && node.rfind("ttyS", 0) == 0) {
    std::ifstream typeFile(roots.sysTty + "/" + node + "/type");
    int type = -1;
    if (typeFile >> type && type == 0) return "no serial port behind it";
  }
  return {};
}

std::vector<TSerialDevice> ListSerialDevices(const TDeviceRoots& roots) {
  namespace fs = std::filesystem;
  std::vector<TSerialDevice> result;
  std::error_code ec;
  std::vector<std::string> byId;
  for (const auto& e : fs::directory_iterator(roots.dev + "/serial/by-id", ec)) {
    byId.push_back(e.path().string());
  }
  std::sort(byId.begin(), byId.end());
  for (const std::string& path : byId) {
    TSerialDevice d;
    d.path = path;
    std::error_code linkError;
    const fs::path node = fs::canonical(path, linkError);
    d.node = linkError ? path : node.string();
    d.usbAdapter = true;
    d.name = ReadableAdapterName(fs::path(path).filename().string());
    d.problem = ProbeSerialDevice(path, roots);
    result.push_back(std::move(d));
  }
  const std::size_t namedCount = result.size();
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(roots.dev, ec)) {
      const std::string name = e.path().filename();
      if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix))
        found.push_back(e.path().string());
    }
    // Natural order: ttyS2 before ttyS10.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& path : found) {
      TSerialDevice d;
      d.path = path;
      d.node = path;
      d.usbAdapter = std::strcmp(prefix, "ttyS") != 0;
      // The adapter's name comes from the by-id entry that leads here.
      std::error_code canonicalError;
      const fs::path self = fs::canonical(path, canonicalError);
      for (std::size_t i = 0; i < namedCount && !canonicalError; ++i) {
        if (result[i].node == self.string()) d.name = result[i].name;
      }
      d.problem = ProbeSerialDevice(path, roots);
      result.push_back(std::move(d));
    }
  }
  return result;
}

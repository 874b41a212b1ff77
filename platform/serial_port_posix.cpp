#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/serial_port.h"
#include "platform/terminate_signal.h"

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

std::string GroupHint(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return {};
  group* g = getgrgid(st.st_gid);
  if (g == nullptr || g->gr_name == nullptr) return {};
  return std::string(" (join the group '") + g->gr_name +
         "' that owns the device, then log in again)";
}

std::mutex g_TableMutex;
std::array<std::string, 4> g_ComDevices = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};

}  // namespace

TSerialPort::~TSerialPort() {
  Close();
}

bool TSerialPort::Terminating() const {
  return m_Terminate != nullptr && m_Terminate->IsRaised();
}

int TSerialPort::Failed(const std::string& reason) {
  if (m_FailureReason.empty()) m_FailureReason = reason;
  return -1;
}

bool TSerialPort::Open(const std::string& name, int baud, TModemLines modemLines) {
  Close();
  m_LastError.clear();
  m_FailureReason.clear();
  m_LastFailure = TOpenFailure::Device;
  const std::string device = ResolvePortName(name);
  if (device.empty()) {
    m_LastError = name + ": no serial device stands for this port name";
    return false;
  }
  const speed_t speed = BaudConstant(baud);
  if (speed == 0) {
    m_LastError = device + ": unsupported baud rate " + std::to_string(baud);
    m_LastFailure = TOpenFailure::LineSettings;
    return false;
  }
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    m_LastError = device + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM) m_LastError += GroupHint(device);
    return false;
  }
  if (!isatty(fd)) {
    m_LastError = device + ": not a serial device";
    ::close(fd);
    return false;
  }
  // Nobody else may use the line while a download runs.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    m_LastError = device + ": in use by another program";
    ::close(fd);
    return false;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    m_LastError = device + ": " + std::strerror(errno);
    ::close(fd);
    return false;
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
    m_LastError = device + ": line settings refused: " + std::strerror(errno);
    m_LastFailure = TOpenFailure::LineSettings;
    ::close(fd);
    return false;
  }
  if (modemLines == TModemLines::Inactive) {
    // Hold DTR and RTS inactive. A pseudo-terminal has no modem lines and refuses this.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
  }
  // Refuse further opens of the device (programs that do not take the lock included)
  // while the download runs.
  (void)ioctl(fd, TIOCEXCL);
  m_Fd = fd;
  m_Baud = baud;
  m_LastFailure = TOpenFailure::None;
  return true;
}

void TSerialPort::Close() {
  if (m_Fd >= 0) {
    // Another holder of the device (a pseudo-terminal's owner) may hand it to a new opener.
    (void)ioctl(m_Fd, TIOCNXCL);
    ::close(m_Fd);
    m_Fd = -1;
  }
}

bool TSerialPort::Write(const void* data, std::size_t length) {
  if (m_Fd < 0 || Terminating() || !m_FailureReason.empty()) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::write(m_Fd, p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      Failed(std::strerror(errno));
      return false;
    }
    // The device's queue is full: wait until it takes more, or the session stops.
    pollfd fds[2] = {{m_Fd, POLLOUT, 0}, {m_Terminate ? m_Terminate->PollFd() : -1, POLLIN, 0}};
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
  if (m_Fd < 0) return -1;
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
    pollfd fds[2] = {{m_Fd, POLLIN, 0}, {m_Terminate ? m_Terminate->PollFd() : -1, POLLIN, 0}};
    int r = poll(fds, 2, waitMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int failed = Failed(std::strerror(errno));
      return got > 0 ? static_cast<int>(got) : failed;
    }
    if (r == 0) continue;  // the deadline check above ends the read
    if (fds[1].revents != 0) return static_cast<int>(got);
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(m_Fd, p + got, wanted - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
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

void TSerialPort::Purge() {
  if (m_Fd < 0) return;
  // Flushing the output queue would throw away bytes this side has just written (the END
  // that closes a message); let them leave first, for no longer than the line needs.
  int queued = 0;
  if (ioctl(m_Fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    const auto limit =
        Clock::now() + std::chrono::milliseconds(200 + queued * 10000LL / std::max(m_Baud, 1));
    while (queued > 0 && Clock::now() < limit) {
      if (m_Terminate ? m_Terminate->SleepFor(1) : (usleep(1000), false)) break;
      if (ioctl(m_Fd, TIOCOUTQ, &queued) != 0) break;
    }
  }
  tcflush(m_Fd, TCIFLUSH);
}

void SetComPortDevice(int n, const std::string& device) {
  if (n < 1 || n > 4) return;
  std::lock_guard<std::mutex> lock(g_TableMutex);
  g_ComDevices[static_cast<std::size_t>(n - 1)] = device;
}

std::string DefaultComPortDevice(int n) {
  if (n < 1 || n > 4) return {};
  return "/dev/ttyS" + std::to_string(n - 1);
}

std::string ComPortDevice(int n) {
  if (n < 1 || n > 4) return {};
  std::lock_guard<std::mutex> lock(g_TableMutex);
  return g_ComDevices[static_cast<std::size_t>(n - 1)];
}

std::string ResolvePortName(const std::string& name) {
  // "COM" + digits + ":" in any letter case.
  if (name.size() >= 5 && (name[0] == 'C' || name[0] == 'c') &&
      (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
      name.back() == ':') {
    const std::string digits = name.substr(3, name.size() - 4);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit) &&
        digits.size() < 3) {
      return ComPortDevice(std::stoi(digits));
    }
  }
  return name;
}

std::vector<std::string> ListSerialDevices() {
  namespace fs = std::filesystem;
  std::vector<std::string> result;
  std::error_code ec;
  std::vector<std::string> byId;
  for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec)) byId.push_back(e.path());
  std::sort(byId.begin(), byId.end());
  result.insert(result.end(), byId.begin(), byId.end());
  for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
      const std::string name = e.path().filename();
      if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix))
        found.push_back(e.path());
    }
    // Natural order: ttyS2 before ttyS10.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    result.insert(result.end(), found.begin(), found.end());
  }
  return result;
}

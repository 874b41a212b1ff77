#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_snapshot.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Opens without blocking (a pipe would otherwise wait for a writer) and only a regular file.
int OpenRegular(const std::string& path, struct stat* st, TFileRefusal* refusal,
                std::string* reason) {
  struct stat before {};
  if (stat(path.c_str(), &before) != 0) {
    *refusal = TFileRefusal::CannotOpen;
    if (reason) *reason = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(before.st_mode)) {
    *refusal = TFileRefusal::NotRegular;
    if (reason) *reason = S_ISDIR(before.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *refusal = TFileRefusal::CannotOpen;
    if (reason) *reason = std::strerror(errno);
    return -1;
  }
  // The name may have been given to something else between the two looks.
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    *refusal = TFileRefusal::NotRegular;
    if (reason) *reason = "Not a regular file";
    return -1;
  }
  *refusal = TFileRefusal::None;
  return fd;
}

}  // namespace

bool ProbeRegularFile(const std::string& path, std::string* reason) {
  struct stat st {};
  TFileRefusal refusal;
  const int fd = OpenRegular(path, &st, &refusal, reason);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TFileRefusal TFileSnapshot::Read(const std::string& path, uint64_t limit, std::string* reason) {
  m_Bytes.clear();
  struct stat before {};
  TFileRefusal refusal;
  const int fd = OpenRegular(path, &before, &refusal, reason);
  if (fd < 0) return refusal;
  auto refuse = [&](TFileRefusal why, const std::string& text) {
    close(fd);
    m_Bytes = {};
    if (reason) *reason = text;
    return why;
  };
  const uint64_t size = static_cast<uint64_t>(before.st_size);
  if (size > limit) {
    return refuse(TFileRefusal::TooLarge, "the file holds " + std::to_string(size) +
                                              " bytes, more than the " + std::to_string(limit) +
                                              " taken");
  }
  m_Bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  for (;;) {
    // One byte past the expected end tells a file that grew meanwhile.
    uint8_t more;
    const bool atEnd = got == m_Bytes.size();
    void* into = atEnd ? static_cast<void*>(&more) : m_Bytes.data() + got;
    const std::size_t wanted = atEnd ? 1 : m_Bytes.size() - got;
    const ssize_t n = ::read(fd, into, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(TFileRefusal::ReadError, std::strerror(errno));
    if (n == 0) break;
    if (atEnd) return refuse(TFileRefusal::Changed, "the file changed while it was read");
    got += static_cast<std::size_t>(n);
  }
  struct stat after {};
  if (got != m_Bytes.size() || fstat(fd, &after) != 0 || !SameFile(before, after)) {
    return refuse(TFileRefusal::Changed, "the file changed while it was read");
  }
  close(fd);
  return TFileRefusal::None;
}

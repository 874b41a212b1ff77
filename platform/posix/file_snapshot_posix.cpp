/*
 * Only regular files are opened, checked by stat, opened without blocking, then checked again with
 * fstat. ProbeRegularFile stops after that check and closes the descriptor. TFileSnapshot::Read
 * gives the descriptor to the shared Take through a read lambda. It then compares fstat from
 * before and after the read to catch a file that changed meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_snapshot.h"

namespace {

// Size, modification time to the nanosecond, inode and device must all agree. A file swapped in
// under the same name differs in inode even with equal size.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Opens without blocking (a pipe would otherwise wait for a writer) and only a regular file.
int OpenRegular(const std::string& path, struct stat* st, TFileRefusal* refusal,
                std::string* reason) {
  struct stat before {};
  // The first stat refuses directories and pipes before open is tried at all.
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
  // O_NONBLOCK keeps open from waiting on a FIFO swapped in after the stat. O_NOCTTY keeps a
  // terminal from becoming the process's controlling terminal.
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
  TFileRefusal taken = Take(
      static_cast<uint64_t>(before.st_size), limit,
      [fd](void* into, std::size_t wanted, std::string* error) -> long {
        for (;;) {
          // EINTR is retried; 0 marks end of file; -1 fills the reason for Take.
          const ssize_t n = ::read(fd, into, wanted);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) *error = std::strerror(errno);
          return static_cast<long>(n);
        }
      },
      reason);
  struct stat after {};
  // The check runs only after Take succeeded; a refusal from Take stands as it is, with its bytes
  // already dropped.
  if (taken == TFileRefusal::None && (fstat(fd, &after) != 0 || !SameFile(before, after))) {
    m_Bytes = {};
    if (reason) *reason = "the file changed while it was read";
    taken = TFileRefusal::Changed;
  }
  // Every path that opened the descriptor reaches this close.
  close(fd);
  return taken;
}

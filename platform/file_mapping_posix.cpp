/*
 * POSIX side of TFileMapping: a read-only descriptor serves both positioned reads through pread
 * and a prefix mapped with mmap. Open has to succeed before ReadAt or Map do anything. Map
 * replaces any earlier mapping. Close runs at the start of Open and in the destructor, so
 * reopening drops the old file, and afterwards Data is null and Size is 0.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_mapping.h"

namespace {
// An empty mapping still needs a valid address for the readers' bounds checks.
const uint8_t kEmpty[1] = {0};
}  // namespace

TFileMapping::~TFileMapping() {
  Close();
}

bool TFileMapping::Open(const std::string& path, std::string* error) {
  // Drops any descriptor and mapping from an earlier Open so the object holds one file at a time.
  Close();
  m_Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_Fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Close also resets m_Fd to -1, so a refused directory or device leaves the object closed.
  if (fstat(m_Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "not a regular file";
    Close();
    return false;
  }
  return true;
}

uint64_t TFileMapping::FileSize() const {
  struct stat st {};
  // Reports 0 when nothing is open or fstat fails; Map then treats the file as empty.
  if (m_Fd < 0 || fstat(m_Fd, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

long TFileMapping::ReadAt(uint64_t offset, void* buffer, std::size_t length) const {
  if (m_Fd < 0) return -1;
  std::size_t got = 0;
  // Short reads add up; EINTR is retried; 0 means end of file, so the count can fall short: offset
  // 8 and length 4 in a 10-byte file return 2.
  while (got < length) {
    ssize_t n = pread(m_Fd, static_cast<char*>(buffer) + got, length - got,
                      static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

bool TFileMapping::Map(uint64_t length, std::string* error) {
  if (m_Fd < 0) {
    if (error) *error = "file not open";
    return false;
  }
  if (m_Mapped) {
    munmap(const_cast<uint8_t*>(m_Data), m_Size);
    m_Mapped = false;
  }
  const uint64_t size = FileSize();
  // For example, length 0 on a 5000-byte file maps all 5000 bytes; length 6000 is refused.
  if (length == 0) length = size;
  if (length > size) {
    if (error)
      *error = "the file holds " + std::to_string(size) + " bytes, fewer than the " +
               std::to_string(length) + " to map";
    return false;
  }
  // mmap refuses a zero length, so the static byte stands in; m_Mapped stays false and Close never
  // unmaps it.
  if (length == 0) {
    m_Data = kEmpty;
    m_Size = 0;
    return true;
  }
  void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, m_Fd, 0);
  if (p == MAP_FAILED) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  m_Data = static_cast<const uint8_t*>(p);
  m_Size = length;
  m_Mapped = true;
  return true;
}

void TFileMapping::Close() {
  if (m_Mapped) munmap(const_cast<uint8_t*>(m_Data), m_Size);
  m_Mapped = false;
  m_Data = nullptr;
  m_Size = 0;
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
}

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/work_dir.h"

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool UsableDir(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

bool SafeComponent(const std::string& c) {
  return !c.empty() && c != "." && c != "..";
}

// Removes everything inside the directory `fd` (which it closes), never following a link:
// a link is removed as a name, not as what it points to.
void EmptyDir(int fd, int depth) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const auto& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) continue;
    // A subdirectory: empty it first. The work directory is two levels deep at most; the
    // bound only keeps a planted tree from recursing for ever.
    if (depth < 8) {
      int sub = openat(fd, name.c_str(), kDirFlags);
      if (sub >= 0) EmptyDir(sub, depth + 1);
    }
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);  // closes fd
}

}  // namespace

struct TWorkFile::TImpl {
  explicit TImpl(int f) : fd(f) {}
  ~TImpl() { ::close(fd); }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  int fd;
};

struct TWorkDir::TImpl {
  int fd = -1;
};

namespace {

TWorkFile FileOf(int fd) {
  if (fd < 0) return TWorkFile();
  return TWorkFile(std::make_unique<TWorkFile::TImpl>(fd));
}

// Opens the directory below `dir` that holds `name` (walking its subdirectories without
// following links) and sets *leaf to the last component. -1 when a step is missing or is a
// link.
int OpenParent(int dir, const std::string& name, std::string* leaf) {
  int cur = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (!SafeComponent(part)) {
      if (cur >= 0) close(cur);
      return -1;
    }
    if (slash == std::string::npos) {
      *leaf = part;
      return cur;
    }
    if (cur < 0) return -1;
    int next = openat(cur, part.c_str(), kDirFlags);
    close(cur);
    if (next < 0) return -1;
    cur = next;
    start = slash + 1;
  }
}

}  // namespace

// The file closes with its TImpl.
TWorkFile::TWorkFile() = default;
TWorkFile::TWorkFile(std::unique_ptr<TImpl> impl) : m_Impl(std::move(impl)) {}
TWorkFile::~TWorkFile() = default;
TWorkFile::TWorkFile(TWorkFile&& other) noexcept = default;
TWorkFile& TWorkFile::operator=(TWorkFile&& other) noexcept = default;

bool TWorkFile::Write(const void* data, std::size_t length) {
  if (!m_Impl) return false;
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(m_Impl->fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

long TWorkFile::Read(void* buffer, std::size_t wanted) {
  if (!m_Impl) return -1;
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < wanted) {
    ssize_t n = ::read(m_Impl->fd, p + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

void TWorkFile::Close() {
  m_Impl.reset();
}

std::string WorkDirParent() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (UsableDir(value)) return value;
  }
  return "/tmp";
}

TWorkDir::TWorkDir() = default;

TWorkDir::~TWorkDir() {
  Remove();
}

bool TWorkDir::Create(std::string* error, const std::string& parent) {
  if (m_Impl) return true;
  std::string base = parent.empty() ? WorkDirParent() : parent;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/brevant-XXXXXX";
  // mkdtemp makes the directory with mode 0700 and a name nobody can guess or take first.
  if (mkdtemp(pattern.data()) == nullptr) {
    if (error) *error = pattern + ": " + std::strerror(errno);
    return false;
  }
  int fd = open(pattern.c_str(), kDirFlags);
  if (fd < 0) {
    if (error) *error = pattern + ": " + std::strerror(errno);
    rmdir(pattern.c_str());
    return false;
  }
  m_Impl = std::make_unique<TImpl>(TImpl{fd});
  m_Path = pattern + "/";
  return true;
}

bool TWorkDir::MakeDir(const std::string& name) {
  std::string leaf;
  int parent = m_Impl ? OpenParent(m_Impl->fd, name, &leaf) : -1;
  if (parent < 0) return false;
  bool ok = mkdirat(parent, leaf.c_str(), 0700) == 0;
  if (!ok && errno == EEXIST) {
    struct stat st {};
    ok = fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  close(parent);
  return ok;
}

TWorkFile TWorkDir::CreateFile(const std::string& name) {
  std::string leaf;
  int parent = m_Impl ? OpenParent(m_Impl->fd, name, &leaf) : -1;
  if (parent < 0) return TWorkFile();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, leaf.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // An earlier file of this name (or anything planted in its place) gives way; removing
    // a link removes only the link.
    if (unlinkat(parent, leaf.c_str(), 0) == 0) fd = openat(parent, leaf.c_str(), kFlags, 0600);
  }
  close(parent);
  return FileOf(fd);
}

TWorkFile TWorkDir::OpenFile(const std::string& name) const {
  std::string leaf;
  int parent = m_Impl ? OpenParent(m_Impl->fd, name, &leaf) : -1;
  if (parent < 0) return TWorkFile();
  // Non-blocking, so that a planted pipe cannot hold the open; plain files ignore it.
  int fd = openat(parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(parent);
  if (fd >= 0) {
    struct stat st {};
    // Only plain files are work files; a planted device or pipe could block the reader.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      fd = -1;
    }
  }
  return FileOf(fd);
}

void TWorkDir::Remove() {
  if (!m_Impl) return;
  EmptyDir(m_Impl->fd, 0);  // closes the directory
  m_Impl.reset();
  rmdir(m_Path.c_str());
  m_Path.clear();
}

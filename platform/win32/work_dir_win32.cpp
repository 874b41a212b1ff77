#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>
// TWorkDir has a CreateFile of its own.
#undef CreateFile

#include <cstdio>
#include <vector>

#include "platform/win32/system_error_win32.h"
#include "platform/win32/utf16_win32.h"
#include "platform/work_dir.h"

struct TWorkFile::TImpl {
  explicit TImpl(HANDLE h) : file(h) {}
  ~TImpl() { CloseHandle(file); }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  HANDLE file;
};

struct TWorkDir::TImpl {};

namespace {

bool SafeComponent(const std::string& c) {
  // No way out of the directory, no drive letters or alternate data streams.
  return !c.empty() && c != "." && c != ".." && c.find_first_of("\\:") == std::string::npos;
}

// The work directory's name for a relative work name ("0/3.dat"), or empty when the name
// could reach outside it or a step on the way is a link (a junction or a symbolic link).
std::string Inside(const std::string& root, const std::string& name) {
  std::string path = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (!SafeComponent(part)) return {};
    path += part;
    if (slash == std::string::npos) return path;
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return {};
    path += '\\';
    start = slash + 1;
  }
}

TWorkFile FileOf(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return TWorkFile();
  return TWorkFile(std::make_unique<TWorkFile::TImpl>(file));
}

// Removes everything inside `dir` (ending in '\'), never following a link: a link is removed
// as a name, not as what it points to.
void EmptyDir(const std::wstring& dir, int depth) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((dir + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<WIN32_FIND_DATAW> entries;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") entries.push_back(entry);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  for (const auto& e : entries) {
    const std::wstring path = dir + e.cFileName;
    if (e.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path.c_str(), e.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      DeleteFileW(path.c_str());
      continue;
    }
    // The work directory is two levels deep at most; the bound only keeps a planted tree
    // from recursing for ever.
    if ((e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && depth < 8)
      EmptyDir(path + L"\\", depth + 1);
    RemoveDirectoryW(path.c_str());
  }
}

bool RandomName(std::string* name) {
  unsigned char bytes[6];
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    return false;
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  *name = text;
  return true;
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
    const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD n = 0;
    if (!WriteFile(m_Impl->file, p, chunk, &n, nullptr) || n == 0) return false;
    p += n;
    length -= n;
  }
  return true;
}

long TWorkFile::Read(void* buffer, std::size_t wanted) {
  if (!m_Impl) return -1;
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < wanted) {
    const std::size_t left = wanted - got;
    DWORD n = 0;
    if (!ReadFile(m_Impl->file, p + got, left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left),
                  &n, nullptr))
      return got > 0 ? static_cast<long>(got) : -1;
    if (n == 0) break;
    got += n;
  }
  return static_cast<long>(got);
}

void TWorkFile::Close() {
  m_Impl.reset();
}

std::string WorkDirParent() {
  // A user named Łukasz has his temporary folder under C:\Users\Łukasz.
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) return "C:\\Windows\\Temp";
  std::string parent = Utf8FromWide({path, length});
  while (parent.size() > 3 && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  return parent;
}

TWorkDir::TWorkDir() = default;

TWorkDir::~TWorkDir() {
  Remove();
}

bool TWorkDir::Create(std::string* error, const std::string& parent) {
  if (m_Impl) return true;
  std::string base = parent.empty() ? WorkDirParent() : parent;
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  // A name nobody can guess, made by this call and no other: CreateDirectory refuses a name
  // that is already taken.
  DWORD lastError = ERROR_ALREADY_EXISTS;
  std::string path;
  for (int attempt = 0; attempt < 16 && lastError == ERROR_ALREADY_EXISTS; ++attempt) {
    std::string name;
    if (!RandomName(&name)) {
      if (error) *error = base + ": no random name to be had";
      return false;
    }
    path = base + "\\brevant-" + name;
    lastError =
        CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
  }
  if (lastError != ERROR_SUCCESS) {
    if (error) *error = path + ": " + SystemErrorText(lastError);
    return false;
  }
  m_Impl = std::make_unique<TImpl>();
  m_Path = path + "\\";
  return true;
}

bool TWorkDir::MakeDir(const std::string& name) {
  const std::string path = m_Impl ? Inside(m_Path, name) : std::string();
  if (path.empty()) return false;
  const std::wstring wide = WideFromUtf8(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

TWorkFile TWorkDir::CreateFile(const std::string& name) {
  const std::string path = m_Impl ? Inside(m_Path, name) : std::string();
  if (path.empty()) return TWorkFile();
  const std::wstring wide = WideFromUtf8(path);
  auto create = [&] {
    return CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE file = create();
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    // An earlier file of this name (or a link planted in its place) gives way; deleting a
    // link deletes only the link.
    if (DeleteFileW(wide.c_str())) file = create();
  }
  return FileOf(file);
}

TWorkFile TWorkDir::OpenFile(const std::string& name) const {
  const std::string path = m_Impl ? Inside(m_Path, name) : std::string();
  if (path.empty()) return TWorkFile();
  HANDLE file =
      CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // Only plain files are work files.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
    }
  }
  return FileOf(file);
}

void TWorkDir::Remove() {
  if (!m_Impl) return;
  const std::wstring path = WideFromUtf8(m_Path);
  EmptyDir(path, 0);
  m_Impl.reset();
  RemoveDirectoryW(path.substr(0, path.size() - 1).c_str());
  m_Path.clear();
}

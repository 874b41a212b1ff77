/*
 * Reads a whole plain disk file into a snapshot and checks that it did not change meanwhile.
 * OpenRegular refuses directories, pipes and devices and records the file's size, write time and
 * index; Read hands size and limit to Take with a reader, then reads that information again and
 * drops the bytes when any field differs. ProbeRegularFile runs the same checks and closes at
 * once.
 */
#include <windows.h>

#include "platform/file_snapshot.h"
#include "platform/win32/system_error_win32.h"
#include "platform/win32/utf16_win32.h"

namespace {

// A change in any of size, last write time or file index counts as a change.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
         a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Opens only a plain file on a disk; a directory, a pipe or a device is refused before any
// read could wait on it.
HANDLE OpenRegular(const std::string& path, BY_HANDLE_FILE_INFORMATION* info, TFileRefusal* refusal,
                   std::string* reason) {
  const std::wstring name = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // A missing file passes this check and fails at CreateFileW with the system's reason.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *refusal = TFileRefusal::NotRegular;
    if (reason) *reason = "Is a directory";
    return INVALID_HANDLE_VALUE;
  }
  // Others may go on reading, writing or removing it: what was read is checked afterwards.
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *refusal = TFileRefusal::CannotOpen;
    if (reason) *reason = SystemErrorText(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  // Checked again on the open handle, which also catches a name whose attributes could not be
  // read.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, info) ||
      (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    *refusal = TFileRefusal::NotRegular;
    if (reason) *reason = "Not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  *refusal = TFileRefusal::None;
  return file;
}

}  // namespace

bool ProbeRegularFile(const std::string& path, std::string* reason) {
  BY_HANDLE_FILE_INFORMATION info{};
  TFileRefusal refusal;
  const HANDLE file = OpenRegular(path, &info, &refusal, reason);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

TFileRefusal TFileSnapshot::Read(const std::string& path, uint64_t limit, std::string* reason) {
  m_Bytes.clear();
  BY_HANDLE_FILE_INFORMATION before{};
  TFileRefusal refusal;
  const HANDLE file = OpenRegular(path, &before, &refusal, reason);
  if (file == INVALID_HANDLE_VALUE) return refusal;
  // The size from before the read: high 1 and low 16 give 4294967312 bytes.
  const uint64_t size = (static_cast<uint64_t>(before.nFileSizeHigh) << 32) | before.nFileSizeLow;
  TFileRefusal taken = Take(
      size, limit,
      [file](void* into, std::size_t wanted, std::string* error) -> long {
        DWORD n = 0;
        // At most 1 GiB (1073741824 bytes) per call keeps the request within a DWORD.
        if (!ReadFile(file, into, wanted > (1u << 30) ? (1u << 30) : static_cast<DWORD>(wanted), &n,
                      nullptr)) {
          *error = SystemErrorText(GetLastError());
          return -1;
        }
        return static_cast<long>(n);
      },
      reason);
  BY_HANDLE_FILE_INFORMATION after{};
  // Only a successful take is rechecked; a changed file clears the bytes and reports Changed.
  if (taken == TFileRefusal::None &&
      (!GetFileInformationByHandle(file, &after) || !SameFile(before, after))) {
    m_Bytes = {};
    if (reason) *reason = "the file changed while it was read";
    taken = TFileRefusal::Changed;
  }
  CloseHandle(file);
  return taken;
}

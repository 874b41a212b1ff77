#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Why a file could not be taken.
enum class TFileRefusal {
  None,
  CannotOpen,  // the system refused it (missing, no permission, ...): the reason says why
  NotRegular,  // a directory, a pipe or a device: reading it could block or never end
  TooLarge,    // more bytes than the caller takes
  Changed,     // it changed while it was being read
  ReadError,
};

// Whether `path` names a regular file this process may read, found out without blocking:
// a named pipe given as an image must not hang the program in its open. On refusal,
// `reason` holds the system's reason ("No such file or directory", "Is a directory", ...).
bool ProbeRegularFile(const std::string& path, std::string* reason);

// A private copy of a whole file, read once through one descriptor: nothing done to the
// file afterwards (truncated, overwritten, removed) can reach what is sent from it.
class TFileSnapshot {
 public:
  // Reads the whole regular file, at most `limit` bytes. A file whose size or time of change
  // moved while it was read is refused as Changed. On refusal the snapshot is empty and
  // `reason` (when given) says why.
  TFileRefusal Read(const std::string& path, uint64_t limit, std::string* reason = nullptr);

  const uint8_t* Data() const { return m_Bytes.data(); }
  std::size_t Size() const { return m_Bytes.size(); }
  void Clear() { m_Bytes = {}; }

 private:
  // Bytes read into `into`, 0 at the end of the file, -1 with the system's reason in *error.
  using TReadSome = std::function<long(void* into, std::size_t wanted, std::string* error)>;
  // What every platform's Read does between its open and its last look at the file: takes
  // the `size` bytes the file held at open through `read`, and looks one byte further to tell
  // a file that grew. On refusal the snapshot is empty and `reason` (when given) says why.
  TFileRefusal Take(uint64_t size, uint64_t limit, const TReadSome& read, std::string* reason);

  std::vector<uint8_t> m_Bytes;
};

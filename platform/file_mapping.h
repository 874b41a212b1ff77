#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file opened for reading, of which a prefix can be mapped into memory read-only.
class TFileMapping {
 public:
  TFileMapping() = default;
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  // Opens the file for reading (others may read it too). False with a reason on failure.
  bool Open(const std::string& path, std::string* error = nullptr);
  // Reads up to `length` bytes at `offset` from the open file; returns the count, -1 on error.
  long ReadAt(uint64_t offset, void* buffer, std::size_t length) const;
  // Maps the first `length` bytes (0: the whole file). Fails when the file is shorter.
  bool Map(uint64_t length, std::string* error = nullptr);
  uint64_t FileSize() const;
  void Close();

  const uint8_t* Data() const { return m_Data; }
  std::size_t Size() const { return m_Size; }

 private:
  int m_Fd = -1;
  const uint8_t* m_Data = nullptr;
  std::size_t m_Size = 0;
  bool m_Mapped = false;
};

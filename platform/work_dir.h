#pragma once

#include <cstddef>
#include <memory>
#include <string>

// One open work file. Closed when it goes out of scope.
class TWorkFile {
 public:
  // The platform's open file (defined by the platform's code).
  struct TImpl;

  TWorkFile();
  explicit TWorkFile(std::unique_ptr<TImpl> impl);
  ~TWorkFile();
  TWorkFile(TWorkFile&& other) noexcept;
  TWorkFile& operator=(TWorkFile&& other) noexcept;
  TWorkFile(const TWorkFile&) = delete;
  TWorkFile& operator=(const TWorkFile&) = delete;

  bool IsOpen() const { return m_Impl != nullptr; }
  // Writes all of `data`; false when the file system refused part of it.
  bool Write(const void* data, std::size_t length);
  // Reads up to `wanted` bytes, fewer only at the end of the file. -1 on a read failure.
  long Read(void* buffer, std::size_t wanted);
  void Close();

 private:
  std::unique_ptr<TImpl> m_Impl;
};

// A session's private work directory for the files it hands to the box. Each one is a fresh
// directory only this user can enter (mode 0700, an unpredictable name), under
// $XDG_RUNTIME_DIR when that is set and usable, else under $TMPDIR or /tmp. Names below it
// are relative ("0.hdr", "0/3.dat"); no link is ever followed inside it, so a name planted
// there beforehand cannot send a write or a read somewhere else.
class TWorkDir {
 public:
  TWorkDir();
  ~TWorkDir();  // Remove()
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;

  // Makes the directory (once; later calls keep it). `parent` overrides the choice of the
  // place, for tests. False with the system's reason in *error when it cannot be made.
  bool Create(std::string* error = nullptr, const std::string& parent = {});
  bool Exists() const { return m_Impl != nullptr; }
  // The directory's path, ending in '/'; empty before Create.
  const std::string& Path() const { return m_Path; }

  // A subdirectory ("0"). True when it exists now as a real directory.
  bool MakeDir(const std::string& name);
  // A new file for writing, replacing one of the same name this directory holds.
  TWorkFile CreateFile(const std::string& name);
  // An existing work file for reading.
  TWorkFile OpenFile(const std::string& name) const;

  // Removes the directory with everything in it, whatever the split left there.
  void Remove();

 private:
  // The platform's open directory (defined by the platform's code).
  struct TImpl;
  std::unique_ptr<TImpl> m_Impl;
  std::string m_Path;
};

// Where a new work directory goes: $XDG_RUNTIME_DIR when set and usable, else $TMPDIR
// when set and usable, else /tmp.
std::string WorkDirParent();

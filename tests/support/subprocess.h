#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A program started by a test, with its standard output and error collected as it runs.
class TSubprocess {
 public:
  TSubprocess() = default;
  ~TSubprocess();  // kills the program if it still runs
  TSubprocess(const TSubprocess&) = delete;
  TSubprocess& operator=(const TSubprocess&) = delete;

  // argv[0] is the program's path. `env` entries ("NAME=value") replace ours of the same name.
  // With `stdinPipe` the program's standard input is a pipe fed by WriteStdin (else
  // /dev/null).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             bool stdinPipe = false);
  void WriteStdin(const std::string& text);
  void CloseStdin();

  // Waits for a line of standard output that starts with `prefix`; returns the whole line.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeoutMs);

  // Waits for the end: the exit status, or 128 + the signal number. Nothing on time-out
  // (the program keeps running; the destructor kills it).
  std::optional<int> Wait(int timeoutMs);

  void Signal(int sig);
  pid_t Pid() const { return m_Pid; }

  std::string Stdout() const;
  std::string Stderr() const;
  // The last non-empty line of standard error.
  std::string LastStderrLine() const;

  // Resources the program used, known once Wait has returned a status.
  const rusage& Usage() const { return m_Usage; }
  double CpuSeconds() const;
  long PeakRssKb() const { return m_Usage.ru_maxrss; }

 private:
  void Collect(int fd, std::string* into);

  pid_t m_Pid = -1;
  int m_Stdin = -1;
  std::optional<int> m_Status;
  rusage m_Usage{};
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::string m_Out, m_Err;
  std::thread m_OutReader, m_ErrReader;
};

// The build directory (from BREVANT_BUILD_DIR, which CTest sets) and a program in it.
std::string BuildDir();
std::string BuildTool(const std::string& name);

// Starts the box emulator with `args` (what follows the program's name) on a pseudo-terminal
// pair of its own, and returns the device the tool opens, from the emulator's "PTY " line;
// nothing when it gave none in time.
std::optional<std::string> StartBoxEmulator(TSubprocess& box, const std::vector<std::string>& args,
                                            int timeoutMs = 10000);

// A fresh private directory under $TMPDIR (else /tmp) that removes itself with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return m_Path; }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

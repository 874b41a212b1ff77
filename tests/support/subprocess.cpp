/*
 * Runs a test's program with fork and execve, with its output and error on pipes that two reader
 * threads drain into m_Out and m_Err under m_Mutex, waking m_Changed so that WaitForLine can check
 * again. Wait polls wait4, keeps the status and the resource usage, and joins the readers. The
 * destructor kills and reaps a child that Wait never saw end. The free functions find built
 * programs, start the box emulator and make temporary directories that remove themselves.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

// Input is closed first, so a child reading it sees end of file. The readers are joined only after
// the kill, because their pipes reach end of file once the child's ends are closed.
TSubprocess::~TSubprocess() {
  CloseStdin();
  if (m_Pid > 0 && !m_Status) {
    kill(m_Pid, SIGKILL);
    int status;
    wait4(m_Pid, &status, 0, &m_Usage);
  }
  if (m_OutReader.joinable()) m_OutReader.join();
  if (m_ErrReader.joinable()) m_ErrReader.join();
}

bool TSubprocess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        bool stdinPipe) {
  int out[2], err[2], in[2] = {-1, -1};
  // O_CLOEXEC keeps the unused pipe ends out of the program, while the descriptors that dup2 makes
  // in the child lack the flag and so survive execve.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  if (stdinPipe && pipe2(in, O_CLOEXEC) != 0) return false;
  // An entry given here replaces the inherited one of the same name: getenv returns the first
  // match, so an entry appended after an inherited one would never be seen.
  std::vector<std::string> envStrings;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string inherited = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& given) {
      return nameOf(given) == nameOf(inherited);
    });
    if (!replaced) envStrings.push_back(inherited);
  }
  // Example: with env {"HOME=/x"}, the inherited HOME is left out and HOME=/x comes after the
  // inherited entries that were kept.
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  m_Pid = fork();
  if (m_Pid < 0) return false;
  if (m_Pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (in[0] >= 0) {
      dup2(in[0], 0);
    } else {
      // Without a pipe the program reads /dev/null, so it meets end of file at once instead of
      // reading the test's own input.
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
    }
    // execve does no PATH search, so argv[0] must be a path. A failure is reported on the error
    // pipe, and exit status 127 reaches Wait.
    execve(args[0], args.data(), envp.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // The parent drops the write ends; otherwise the readers would never see end of file.
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) {
    close(in[0]);
    m_Stdin = in[1];
  }
  m_OutReader = std::thread([this, fd = out[0]] { Collect(fd, &m_Out); });
  m_ErrReader = std::thread([this, fd = err[0]] { Collect(fd, &m_Err); });
  return true;
}

// Reads in 4096-byte chunks until end of file or any error other than EINTR, then closes its
// descriptor.
void TSubprocess::Collect(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(m_Mutex);
    into->append(buf, static_cast<std::size_t>(n));
    m_Changed.notify_all();
  }
  close(fd);
}

// Each check scans m_Out from its start and looks only at lines ended by '\n'. A line still being
// written never matches, and repeated calls with the same prefix return the same first match. On
// time-out, found stays empty.
std::optional<std::string> TSubprocess::WaitForLine(const std::string& prefix, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  std::optional<std::string> found;
  m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = m_Out.find('\n', start);
      if (end == std::string::npos) return false;
      if (m_Out.compare(start, prefix.size(), prefix) == 0) {
        found = m_Out.substr(start, end - start);
        return true;
      }
      start = end + 1;
    }
  });
  return found;
}

// A timeout of 0 polls once; otherwise it polls every 2 ms. Example: a child killed by SIGKILL
// gives 128 + 9 = 137.
std::optional<int> TSubprocess::Wait(int timeoutMs) {
  if (m_Status) return m_Status;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = wait4(m_Pid, &status, WNOHANG, &m_Usage);
    if (r == m_Pid) {
      m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (m_OutReader.joinable()) m_OutReader.join();
      if (m_ErrReader.joinable()) m_ErrReader.join();
      return m_Status;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    usleep(2000);
  }
}

void TSubprocess::WriteStdin(const std::string& text) {
  // A program that has closed its input takes no more of it; the test sees that in its output.
  if (m_Stdin >= 0 && write(m_Stdin, text.data(), text.size()) < 0) return;
}

void TSubprocess::CloseStdin() {
  if (m_Stdin >= 0) close(m_Stdin);
  m_Stdin = -1;
}

// Once the status is taken the child has been reaped, so its pid may name another process, and no
// signal is sent.
void TSubprocess::Signal(int sig) {
  if (m_Pid > 0 && !m_Status) kill(m_Pid, sig);
}

std::string TSubprocess::Stdout() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Out;
}

std::string TSubprocess::Stderr() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Err;
}

// Example: "a\nb\r\n\n" loses its trailing "\r\n\n" and gives "b".
std::string TSubprocess::LastStderrLine() const {
  std::string err = Stderr();
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  const std::size_t nl = err.rfind('\n');
  return nl == std::string::npos ? err : err.substr(nl + 1);
}

// Example: 1 s 600000 µs of user time and 0 s 500000 µs of system time give 1 + 1.1 = 2.1 seconds.
double TSubprocess::CpuSeconds() const {
  return static_cast<double>(m_Usage.ru_utime.tv_sec + m_Usage.ru_stime.tv_sec) +
         static_cast<double>(m_Usage.ru_utime.tv_usec + m_Usage.ru_stime.tv_usec) / 1e6;
}

std::string BuildDir() {
  const char* dir = std::getenv("BREVANT_BUILD_DIR");
  return dir != nullptr ? dir : "build";
}

std::string BuildTool(const std::string& name) {
  return BuildDir() + "/" + name;
}

std::optional<std::string> StartBoxEmulator(TSubprocess& box, const std::vector<std::string>& args,
                                            int timeoutMs) {
  std::vector<std::string> argv = {BuildTool("box-emulator")};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!box.Start(argv)) return std::nullopt;
  const auto line = box.WaitForLine("PTY ", timeoutMs);
  if (!line) return std::nullopt;
  // Drops the four characters "PTY " and leaves the device path. On time-out the emulator keeps
  // running until `box` is destroyed.
  return line->substr(4);
}

TTempDir::TTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brevant-test-XXXXXX";
  // mkdtemp fills in the X's in place. On failure m_Path stays empty, and the destructor removes
  // nothing.
  if (mkdtemp(tmpl.data()) != nullptr) m_Path = tmpl;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ec);
}

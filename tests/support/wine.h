#pragma once

// Running the Windows programs under Wine from a Linux test or benchmark: where wine is,
// where a Linux file is for a Windows program, and the driver that works the Windows window
// (tests/windows/window_driver.cpp) as a user would.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace wine_test {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The wine program on the PATH.
inline std::string Wine() {
  std::string path = Env("PATH");
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const std::filesystem::path candidate =
        std::filesystem::path(path.substr(start, colon - start)) / "wine";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return "wine";
}

// Where a Windows program under Wine finds a Linux file.
inline std::string WindowsPath(const std::string& path) {
  std::string p = "Z:" + path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// window-driver.exe (tests/windows/window_driver.cpp) in the prefix: it clicks, types and
// reads in the Windows window as a user would, one command at a time.
class TWindowDriver {
 public:
  TWindowDriver() = default;
  TWindowDriver(const TWindowDriver&) = delete;
  TWindowDriver& operator=(const TWindowDriver&) = delete;
  ~TWindowDriver() {
    if (m_Started) {
      m_Process.WriteStdin("quit\n");
      m_Process.Wait(10000);
    }
  }

  bool Start(const std::string& exe, const std::vector<std::string>& env) {
    m_Started = m_Process.Start({Wine(), exe}, env, true);
    return m_Started;
  }

  // The driver's answer to `command` (its waits end within their own time).
  std::string Do(const std::string& command, int timeoutMs = 60000) {
    ++m_Count;
    m_Process.WriteStdin(command + "\n");
    const std::string tag = "R" + std::to_string(m_Count) + " ";
    const std::optional<std::string> line = m_Process.WaitForLine(tag, timeoutMs);
    if (!line) return "no answer to: " + command + " (" + m_Process.Stderr() + ")";
    std::string answer = line->substr(tag.size());
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
  }

 private:
  TSubprocess m_Process;
  bool m_Started = false;
  int m_Count = 0;
};

}  // namespace wine_test

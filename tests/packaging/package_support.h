// What the packaging tests share: running a system program to its end, reading a file, and
// comparing a text with what groff makes of a manual page.

#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

struct TFinished {
  int status = -1;  // -1: did not start or did not end in time
  std::string out, err;
};

// A program looked up in PATH, as a shell would; empty when there is none.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs argv (argv[0] a path, or a name looked up in PATH) until it ends.
inline TFinished RunToEnd(std::vector<std::string> argv, int timeoutMs = 60000,
                          const std::vector<std::string>& env = {}) {
  TFinished r;
  if (argv[0].find('/') == std::string::npos) argv[0] = FindProgram(argv[0]);
  if (argv[0].empty()) return r;
  TSubprocess p;
  if (!p.Start(argv, env)) return r;
  r.status = p.Wait(timeoutMs).value_or(-1);
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool WriteExecutable(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return chmod(path.c_str(), 0755) == 0;
}

// Runs of blanks become one space, so that text compares however it was filled.
inline std::string Collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The page as a reader sees it: plain ASCII, no hyphenation, lines long enough that little is
// filled. Status -1 when groff is missing.
inline TFinished RenderManPage(const std::string& page) {
  return RunToEnd(
      {"groff", "-man", "-Tascii", "-ww", "-rHY=0", "-rLL=160n", "-P-c", "-P-b", "-P-u", page},
      30000, {"LC_ALL=C"});
}

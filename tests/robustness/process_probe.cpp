/*
 * Reads the process's own /proc/self entries to list its threads, open descriptors, resident
 * memory and directory contents, so that tests can compare snapshots taken before and after a
 * session. ThreadIds and OpenFds each take a fresh snapshot per call. The two polling helpers
 * retake the thread list every millisecond until a condition holds or the deadline passes, because
 * a joined thread stays listed for a moment. NewFds and RefersTo only compare snapshots already
 * taken.
 */
#include "tests/robustness/process_probe.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

std::set<int> ThreadIds() {
  std::set<int> ids;
  // Each task entry's name is a thread id in decimal; when the directory cannot be opened,
  // DirEntries gives an empty set and so does this.
  for (const std::string& name : DirEntries("/proc/self/task")) ids.insert(std::atoi(name.c_str()));
  return ids;
}

namespace {

// Polls `ThreadIds` until `done` holds or `ms` have passed; returns the last list.
template <typename TDone>
std::set<int> PollThreadIds(int ms, TDone done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::set<int> ids = ThreadIds();
    // The condition is tested before the deadline, so a list that already satisfies it returns at
    // once, and an ms of 0 or less still takes exactly one snapshot.
    if (done(ids) || std::chrono::steady_clock::now() >= end) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::set<int> ThreadIdsWithout(const std::set<int>& gone, int ms) {
  return PollThreadIds(ms, [&](const std::set<int>& ids) {
    for (int id : gone) {
      if (ids.count(id)) return false;
    }
    return true;
  });
}

std::set<int> ThreadIdsAtMost(std::size_t atMost, int ms) {
  return PollThreadIds(ms, [&](const std::set<int>& ids) { return ids.size() <= atMost; });
}

void SettleRuntimeThreads() {
  std::thread([] {}).join();
}

std::map<int, std::string> OpenFds() {
  std::map<int, std::string> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  // The listing holds its own descriptor, which shows up in /proc/self/fd; skipping it keeps two
  // snapshots comparable.
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    char target[512];
    // readlinkat does not terminate the buffer, so n builds the string; on failure (-1) or an
    // empty result the target is "?", and longer targets are cut at 511 bytes.
    const ssize_t n = readlinkat(own, e->d_name, target, sizeof target - 1);
    fds[fd] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
  }
  closedir(dir);
  return fds;
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 tests the prefix; atol skips the spaces and stops at " kB", so "VmRSS:
    // 2048 kB" gives 2048.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::set<std::string> DirEntries(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

std::string NewFds(const std::map<int, std::string>& before,
                   const std::map<int, std::string>& after) {
  std::string text;
  for (const auto& [fd, target] : after) {
    const auto old = before.find(fd);
    // The target is compared too, so a descriptor number reused for something else counts as new.
    if (old != before.end() && old->second == target) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(fd) + " -> " + target;
  }
  return text;
}

bool RefersTo(const std::map<int, std::string>& fds, const std::string& path) {
  for (const auto& [fd, target] : fds) {
    if (target == path) return true;
  }
  return false;
}

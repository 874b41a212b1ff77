#pragma once

#include <map>
#include <set>
#include <string>

// What this process holds, read from /proc/self: the checks behind "nothing is left behind".

// Thread ids of the process (/proc/self/task).
std::set<int> ThreadIds();
// The thread ids after waiting up to `ms` for all of `gone` to leave the list, or for the
// list to shrink to `atMost` entries: a joined thread is listed until the kernel has reaped
// it, a moment after the join returned.
std::set<int> ThreadIdsWithout(const std::set<int>& gone, int ms);
std::set<int> ThreadIdsAtMost(std::size_t atMost, int ms);
// Starts and joins one thread, so that helper threads a runtime adds at the process's first
// thread creation (ThreadSanitizer has one) exist before a count is taken.
void SettleRuntimeThreads();
// Open descriptors and what each one refers to (/proc/self/fd), without the descriptor of
// the listing itself.
std::map<int, std::string> OpenFds();
// Resident memory in kB (VmRSS of /proc/self/status); -1 when it cannot be read.
long ResidentKb();
// Names in a directory ("." and ".." left out); empty when it does not exist.
std::set<std::string> DirEntries(const std::string& dir);

// "7 -> /dev/pts/3, 9 -> anon_inode:[eventfd]": the descriptors of `after` not in `before`.
std::string NewFds(const std::map<int, std::string>& before,
                   const std::map<int, std::string>& after);
// True when some descriptor of `fds` refers to `path`.
bool RefersTo(const std::map<int, std::string>& fds, const std::string& path);

/*
 * Runs the callback here when the process is not root. Otherwise it runs it in a forked child that
 * drops to kNobody and kNoGroup, and the child's string comes back to the parent through a pipe.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

}  // namespace

std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    // Groups first: once the user is nobody, the groups can no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0 ||
        geteuid() == 0) {
      _exit(2);
    }
    const std::string result = body();
    std::size_t at = 0;
    while (at < result.size()) {
      const ssize_t n = write(fds[1], result.data() + at, result.size() - at);
      if (n <= 0) _exit(3);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  // The parent reads to end of file before waitpid, so a result larger than the pipe can hold does
  // not stall the child.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // An exit status other than 0, including the child's 2 and 3, or death by a signal, gives
  // nothing.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
}

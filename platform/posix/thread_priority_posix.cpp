/*
 * Lowers the calling thread's nice value by two. errno is cleared first because getpriority can
 * return -1 as a valid value.
 */
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/thread_priority.h"

void RaiseThreadPriority() {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice - 2);
}

#include <windows.h>

#include "platform/thread_priority.h"

void RaiseThreadPriority() {
  // Two steps above normal; a refusal leaves the thread as it was.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

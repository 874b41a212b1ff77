#pragma once

#include "platform/terminate_signal.h"

// An eventfd that polls readable once the signal is raised, for poll() based waits.
struct TTerminateSignal::TImpl {
  int fd = -1;
};

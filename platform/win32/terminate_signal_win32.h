#pragma once

#include <windows.h>

#include "platform/terminate_signal.h"

// A manual-reset event: once raised it stays signalled for every wait that comes after.
struct TTerminateSignal::TImpl {
  HANDLE event = nullptr;
};

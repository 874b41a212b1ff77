#pragma once

#include <windows.h>

#include "platform/serial_port.h"

// The open port: one overlapped handle, an event for each direction, the read time-out the
// driver holds now (set again only when a read needs another), this program's claim on the
// port, and whether it raised the system timer's resolution.
struct TSerialPort::TDevice {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE claim = nullptr;
  HANDLE readDone = nullptr;
  HANDLE writeDone = nullptr;
  DWORD readTimeoutMs = 0;
  bool timerResolution = false;
};

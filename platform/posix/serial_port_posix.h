#pragma once

#include "platform/serial_port.h"

// An open serial device: its descriptor, for what must poll it together with other
// descriptors (the box emulator's line relay).
struct TSerialPort::TDevice {
  int fd = -1;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The byte pipe every transfer engine talks through: a serial device in the programs,
// a scripted in-memory port in the byte-exact tests.
class TBytePort {
 public:
  // A read time-out that never expires (the wait still ends when the session terminates).
  static constexpr int kNoTimeout = -1;

  virtual ~TBytePort() = default;

  virtual bool IsOpen() const = 0;

  // Hands all bytes to the line, blocking until the device has taken them.
  // False when the device failed or the session is terminating.
  virtual bool Write(const void* data, std::size_t length) = 0;

  // Reads up to `wanted` bytes. Returns as soon as they are in, or when `timeoutMs` have
  // passed since the read began or since the last byte arrived, whichever comes first.
  // Returns the number of bytes read: 0 when nothing came in time or the session is
  // terminating, -1 when the device failed.
  virtual int Read(void* buffer, std::size_t wanted, int timeoutMs) = 0;

  // Lets what was written leave the line, then throws away what has been received.
  virtual void Purge() = 0;

  // Bytes written that the device has not put on the line yet, as far as its driver counts
  // them: 0 where it keeps no count (a pseudo-terminal) or once they are inside a USB adapter.
  virtual int OutputQueued() { return 0; }
  // Bytes received and waiting to be read; 0 when none (or the port cannot tell).
  virtual int InputAvailable() { return 0; }
  // The line's rate in baud, ten bits a byte; 0 for a line without one (in memory).
  virtual int Baud() const { return 0; }

  virtual void Close() = 0;

  // The system's reason once a Read or Write has reported a failed device (an adapter pulled,
  // the line hung up); empty until then. A failed device stays failed.
  virtual std::string FailureReason() const { return {}; }
};

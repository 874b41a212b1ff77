#pragma once

#include <cstdint>

// What the request dialogue needs from the ZModem engine: one file in, one file out, the
// wake byte, the port's end and the engine's stop flag. The session hands it the engine;
// tests hand it a scripted box.
class TZModemLink {
 public:
  virtual ~TZModemLink() = default;
  // One file from the box into `buffer`: > 0 its bytes, 0 none (or an empty file), -1 a
  // failure or a file larger than `capacity`, 2 the file came but a header wait timed out.
  virtual int ReceiveBuffer(uint8_t* buffer, uint32_t capacity, int hint) = 0;
  // One file to the box: 0 delivered (or skipped or refused by the box), 1 a failure.
  virtual int SendBuffer(const uint8_t* data, uint32_t length, int hint) = 0;
  // Reads one byte and drops it, waiting without limit (until the session terminates). False
  // when none came: the session is terminating or the port has failed.
  virtual bool DiscardByte() = 0;
  virtual void ClosePort() = 0;
  virtual void SetStopRequest(int value) = 0;
};

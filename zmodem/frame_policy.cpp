#include "zmodem/frame_policy.h"

#include <algorithm>
#include <cstdio>

#include "zmodem/zmodem.h"

uint8_t ZSubpacketEnd(bool endOfData, bool acknowledged, bool resync, int& budget, uint32_t n) {
  // An empty file's data is acknowledged once, or the receiver may never learn it is done.
  if (endOfData) return acknowledged ? TZModem::ZCRCE : TZModem::ZCRCW;
  if (resync) return TZModem::ZCRCW;
  if ((budget -= static_cast<int>(n)) <= 0) return TZModem::ZCRCW;
  return TZModem::ZCRCG;
}

namespace {

// A port that only counts what is written to it.
class TCountingPort final : public TBytePort {
 public:
  bool IsOpen() const override { return true; }
  bool Write(const void*, std::size_t length) override {
    bytes += length;
    return true;
  }
  int Read(void*, std::size_t, int) override { return 0; }
  void Purge() override {}
  void Close() override {}
  uint64_t bytes = 0;
};

// The engine's framing, counted.
class TFrameCounter {
 public:
  uint64_t HexHeader(int type, uint32_t position) {
    m_Engine.ZStorePosition(position);
    m_Engine.ZSendHexHeader(4, type, m_Engine.TransmitHeader());
    return Take();
  }
  uint64_t HexHeader(int type, const uint8_t (&header)[4]) {
    m_Engine.ZSendHexHeader(4, type, header);
    return Take();
  }
  uint64_t BinHeader(int type, uint32_t position) {
    m_Engine.ZStorePosition(position);
    m_Engine.ZSendBinaryHeader(4, type, m_Engine.TransmitHeader());
    return Take();
  }
  uint64_t Data(const uint8_t* data, uint32_t length, uint8_t end) {
    m_Engine.ZSendData(data, static_cast<int>(length), end);
    return Take();
  }

 private:
  uint64_t Take() {
    m_Engine.ZFlush();
    const uint64_t n = m_Port.bytes;
    m_Port.bytes = 0;
    return n;
  }

  TCountingPort m_Port;
  TZModem m_Engine{m_Port};
};

// The receiver's capabilities in its ZRINIT, as the box sends them.
constexpr uint8_t kInitFlags[4] = {0x00, 0x00, 0x01, 0x2B};

}  // namespace

TZFileLineBytes ZFileLineBytes(const uint8_t* data, uint32_t length) {
  TFrameCounter count;
  TZFileLineBytes b;
  b.receiver += count.HexHeader(TZModem::ZRINIT, kInitFlags);
  // The file information: the size where a name would stand.
  uint8_t info[TZModem::kInfoLength] = {};
  std::snprintf(reinterpret_cast<char*>(info), sizeof info, "%lu",
                static_cast<unsigned long>(length));
  b.sender += count.BinHeader(TZModem::ZFILE, 0) + count.Data(info, sizeof info, TZModem::ZCRCW);
  b.receiver += count.HexHeader(TZModem::ZRPOS, 0);

  uint32_t position = 0;
  bool acknowledged = false;
  for (bool endOfFile = false; !endOfFile;) {
    b.sender += count.BinHeader(TZModem::ZDATA, position);
    int budget = kZFrameWindow;
    for (;;) {
      const uint32_t n = std::min<uint32_t>(kZBlockLength, length - position);
      const bool endOfData = n < static_cast<uint32_t>(kZBlockLength);
      const uint8_t end = ZSubpacketEnd(endOfData, acknowledged, false, budget, n);
      b.sender += count.Data(data + position, n, end);
      position += n;
      if (end == TZModem::ZCRCW) {
        // XON, then the ZACK for what the frame brought; a new frame follows, except after
        // the one empty subpacket of an empty file.
        b.receiver += 1 + count.HexHeader(TZModem::ZACK, position);
        acknowledged = position != 0;
        endOfFile = endOfData && length == 0;
        break;
      }
      if (endOfData) {
        endOfFile = true;
        break;
      }
    }
  }
  b.sender += count.BinHeader(TZModem::ZEOF, length);
  b.receiver += count.HexHeader(TZModem::ZRINIT, kInitFlags);
  b.sender += count.HexHeader(TZModem::ZFIN, 0);
  b.receiver += count.HexHeader(TZModem::ZFIN, 0);
  b.sender += 2;  // "OO"
  return b;
}

#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/byte_port.h"

// An in-memory port for byte-exact tests and fuzzers. The test feeds what the box says,
// marks pauses on the line, and reads back everything the engine wrote. Nothing waits:
// a pause, or running out of fed bytes, ends the read in progress as a time-out would.
class TScriptedPort final : public TBytePort {
 public:
  using TWriteHook = std::function<void(TScriptedPort&, const uint8_t*, std::size_t)>;

  void Feed(const uint8_t* data, std::size_t length);
  void Feed(const std::vector<uint8_t>& bytes) { Feed(bytes.data(), bytes.size()); }
  void Feed(std::initializer_list<uint8_t> bytes) { Feed(bytes.begin(), bytes.size()); }
  void Feed(std::string_view text) {
    Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // A pause on the line: the read in progress returns with what it has (0 bytes: a time-out).
  void Silence(int count = 1);
  // Bytes and pauses in one list: each item a byte, or kPause.
  static constexpr int kPause = -1;
  void Play(const std::vector<int>& items) {
    for (int item : items) {
      if (item == kPause) {
        Silence();
      } else {
        Feed({static_cast<uint8_t>(item)});
      }
    }
  }

  // Called after every write with the bytes written, so a test can answer like a peer.
  void OnWrite(TWriteHook hook) { m_OnWrite = std::move(hook); }

  // From now on reads report a device failure (-1) / writes fail.
  void FailReads(bool fail) { m_FailReads = fail; }
  void FailWrites(bool fail) { m_FailWrites = fail; }
  // Whether Purge() throws away fed bytes that have not been read yet (default: no).
  void SetPurgeDiscards(bool discards) { m_PurgeDiscards = discards; }
  // A line that carries `bytes` of what was written each time the engine reads (its waits),
  // as OutputQueued() tells; 0, the default: all of it at once.
  void SetLineSpeed(int bytesPerRead) { m_BytesPerRead = bytesPerRead; }
  // Each write: where it began in Written(), how many bytes, and how many of those before it
  // the line had carried by then.
  struct TWrite {
    std::size_t at;
    std::size_t length;
    std::size_t carried;
  };
  const std::vector<TWrite>& WriteLog() const { return m_WriteLog; }
  // InputAvailable() tells nothing, as on a port that cannot see what waits to be read: the
  // engine hears the far end only when it reads.
  void HideInput(bool hide) { m_HideInput = hide; }

  const std::vector<uint8_t>& Written() const { return m_Written; }
  void ClearWritten() {
    m_Written.clear();
    m_Carried = 0;
    m_WriteLog.clear();
  }
  std::size_t Pending() const { return m_Input.size() - m_Next; }
  const std::vector<int>& ReadTimeouts() const { return m_ReadTimeouts; }
  int Purges() const { return m_Purges; }
  int Writes() const { return m_WriteCalls; }

  bool IsOpen() const override { return m_Open; }
  bool Write(const void* data, std::size_t length) override;
  int Read(void* buffer, std::size_t wanted, int timeoutMs) override;
  void Purge() override;
  void Close() override { m_Open = false; }
  int OutputQueued() override;
  // The fed bytes before the next pause.
  int InputAvailable() override;

 private:
  struct TItem {
    bool pause;
    uint8_t byte;
  };
  std::vector<TItem> m_Input;
  std::size_t m_Next = 0;
  std::vector<uint8_t> m_Written;
  std::vector<int> m_ReadTimeouts;
  TWriteHook m_OnWrite;
  bool m_Open = true;
  bool m_FailReads = false;
  bool m_FailWrites = false;
  bool m_PurgeDiscards = false;
  int m_Purges = 0;
  int m_WriteCalls = 0;
  int m_BytesPerRead = 0;
  uint64_t m_Carried = 0;  // of what was written, what the line has carried
  std::vector<TWrite> m_WriteLog;
  bool m_HideInput = false;
};

// The request dialogue against whatever packets the box sends, over a real split of a
// two-partition image: every answer is one of the work files, whole; the dialogue ends
// with one of its results, closes the port last, and calls a download finished after a
// failed receive only when every partition went out.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/work_dir.h"
#include "zmdownload/image_split.h"
#include "zmdownload/request_dialogue.h"
#include "zmdownload/zmodem_link.h"

namespace {

using TBytes = std::vector<uint8_t>;

class TQuietHost final : public TSplitHost {
 public:
  void Fail(const std::string&, TFailureKind) override { std::abort(); }
  void SetProgress(int, int32_t, int32_t, const std::string&) override {}
  bool TerminateRequested() const override { return false; }
};

// The split of an image of 65,536 + 300 bytes, made once; removed when the process ends.
struct TSplitImage {
  TWorkDir dir;
  TBytes imageHeader;
  TBytes headers[2];
  TBytes data[2];
  TSplitImage() {
    if (!dir.Create()) std::abort();
    TBytes image(65536 + 300);
    uint32_t x = 12345;
    for (auto& b : image) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
    const std::string path = dir.Path() + "image.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size()) {
      std::abort();
    }
    std::fclose(f);
    TQuietHost host;
    if (SplitImage(path, dir, host) != SplitOk) std::abort();
    unlink(path.c_str());
    imageHeader = Read(ImageHeaderName(0));
    for (int i = 0; i < 2; ++i) {
      headers[i] = Read(PartitionHeaderName(0, i));
      data[i] = Read(PartitionDataName(0, i));
    }
  }
  TBytes Read(const std::string& name) const {
    TWorkFile file = dir.OpenFile(name);
    TBytes bytes(70000);
    const long n = file.IsOpen() ? file.Read(bytes.data(), bytes.size()) : -1;
    if (n < 0) std::abort();
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
  }
};

bool Same(const TBytes& want, const uint8_t* data, uint32_t length) {
  return want.size() == length && (length == 0 || std::memcmp(want.data(), data, length) == 0);
}

// The box: each receive takes one record from the fuzzer's bytes. A byte below 0xF0 is a
// packet of (byte % 32) + 1 bytes that follow; 0xF0 an empty file; 0xF1 a file that came
// with a time-out on the way (result 2) with up to four bytes that follow; any other byte,
// or the end of the input, a failed receive. A send fails when the next byte is 0xEE.
class TFuzzBox final : public TZModemLink {
 public:
  TFuzzBox(const TSplitImage& split, const uint8_t* data, std::size_t size)
      : m_Split(split), m_Data(data), m_Size(size) {}

  int ReceiveBuffer(uint8_t* buffer, uint32_t capacity, int) override {
    if (closed) std::abort();
    lastReceive = Next(buffer, capacity);
    return lastReceive;
  }
  int SendBuffer(const uint8_t* data, uint32_t length, int) override {
    if (closed) std::abort();
    int which = -1;
    if (Same(m_Split.imageHeader, data, length)) which = 2;
    for (int i = 0; i < 2; ++i) {
      if (Same(m_Split.headers[i], data, length)) which = 3 + i;
      if (Same(m_Split.data[i], data, length)) which = i;
    }
    if (which < 0) std::abort();  // an answer that is no work file, or only part of one
    if (m_At < m_Size && m_Data[m_At] == 0xEE) {
      ++m_At;
      return 1;
    }
    if (which < 2) dataSent[which] = true;
    return 0;
  }
  bool DiscardByte() override { return true; }
  void ClosePort() override {
    if (closed) std::abort();
    closed = true;
  }
  void SetStopRequest(int value) override { stopRequest = value; }

  int lastReceive = 99;
  bool dataSent[2] = {false, false};
  bool closed = false;
  int stopRequest = 12345;

 private:
  int Next(uint8_t* buffer, uint32_t capacity) {
    if (m_At >= m_Size) return -1;
    const uint8_t r = m_Data[m_At++];
    if (r == 0xF0) return 0;
    if (r > 0xF1) return -1;
    const std::size_t wanted = r == 0xF1 ? 4 : r % 32u + 1;
    const std::size_t n = std::min({wanted, m_Size - m_At, std::size_t{capacity}});
    std::memcpy(buffer, m_Data + m_At, n);
    m_At += n;
    if (r == 0xF1) return 2;
    return static_cast<int>(n);
  }

  const TSplitImage& m_Split;
  const uint8_t* m_Data;
  std::size_t m_Size;
  std::size_t m_At = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSplitImage split;
  TFuzzBox box(split, data, size);
  TRequestDialogue dialogue(box, split.dir);
  const int result = dialogue.RunRequestDialogue();
  if (result != ZdlUnspecifiedError && result != ZdlNoError && result != ZdlTimeOut &&
      result != ZdlServerError) {
    std::abort();
  }
  if (!box.closed) std::abort();
  if (box.stopRequest != (result == ZdlNoError ? 0 : -2)) std::abort();
  // A line that failed is no box that finished, unless it had every partition.
  if (result == ZdlNoError && box.lastReceive < 0 && !(box.dataSent[0] && box.dataSent[1])) {
    std::abort();
  }
  if (result == ZdlNoError && box.lastReceive == 0) std::abort();
  return 0;
}

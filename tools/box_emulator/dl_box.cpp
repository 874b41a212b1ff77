// The ".dl" box: asks for software with a DownloadInfoRequest, checks the tool's
// DownloadInfoResponse against the image file, then requests the modules window by window
// and compares every block with the image. It decodes the image and the tool's messages
// with code of its own, so that a fault shared with the tool's encoder cannot pass. Only the
// datagram link is shared: both ends speak the same one.

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dsmcc/sdl_link.h"
#include "tools/box_emulator/box_roles.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TDlBoxOptions {
  uint32_t bufferSize = 0x10000;
  uint16_t maximumBlockSize = 0;
  bool hardwareDescriptor = true;
  uint8_t firstReason = 1;
  bool wrongDownloadId = false;
  int requestModule = -1;  // -1: start with module 0
  long finishAfter = -1;   // blocks, then reason 5
  long stopAfter = -1;     // blocks, then no answer at all
  long nakEvery = 0;       // every n-th received datagram is refused
  long damageBlock = 0;    // this block (counted from 1) is damaged past the link's CRC
  bool silent = false;
  int repeatMs = 1000;  // pause between repetitions of the first request
  int answerTimeoutMs = 10000;
};

struct TBoxModule {
  uint16_t id = 0;
  uint16_t attrWord = 0;
  uint32_t size = 0;
  uint16_t version = 0;
  uint16_t infoWord = 0;
  uint16_t infoByteWord = 0;
  uint16_t transferFlag = 0;
  uint32_t infoLong1 = 0, infoLong2 = 0, transferSize = 0, infoLong3 = 0;
  std::vector<uint8_t> sent;  // the bytes the tool must deliver
};

struct TBoxImage {
  uint32_t idValue = 0;
  uint16_t idWords[4] = {};
  std::string name;
  std::vector<TBoxModule> modules;
};

// Big-endian numbers from a byte vector; a read past the end marks the cursor bad.
class TCursor {
 public:
  TCursor(const std::vector<uint8_t>& bytes, std::size_t end) : m_Bytes(bytes), m_End(end) {}
  uint32_t Take(int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
      if (m_At >= m_End) {
        m_Bad = true;
        return 0;
      }
      v = v << 8 | m_Bytes[m_At++];
    }
    return v;
  }
  void Skip(std::size_t n) {
    if (n > m_End - m_At) m_Bad = true;
    m_At = m_Bad ? m_End : m_At + n;
  }
  std::size_t At() const { return m_At; }
  bool Bad() const { return m_Bad; }

 private:
  const std::vector<uint8_t>& m_Bytes;
  std::size_t m_End;
  std::size_t m_At = 0;
  bool m_Bad = false;
};

bool LoadImage(const std::string& path, TBoxImage& image, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  TCursor c(bytes, bytes.size());
  const uint32_t mapLength = c.Take(4);
  if (c.Bad() || mapLength > bytes.size()) {
    why = "the image is shorter than its header says";
    return false;
  }
  TCursor r(bytes, mapLength == 0 ? bytes.size() : mapLength);
  r.Skip(8);
  image.idValue = r.Take(4);
  for (uint16_t& w : image.idWords) w = static_cast<uint16_t>(r.Take(2));
  r.Skip(4);
  const uint32_t nameLength = r.Take(2);
  for (uint32_t i = 0; i < nameLength && !r.Bad(); ++i)
    image.name.push_back(static_cast<char>(r.Take(1)));
  const uint32_t count = r.Take(2);
  if (r.Bad() || nameLength > 255 || count > 30) {
    why = "the image header is broken";
    return false;
  }
  image.modules.resize(count);
  for (TBoxModule& m : image.modules) {
    m.id = static_cast<uint16_t>(r.Take(2));
    m.attrWord = static_cast<uint16_t>(r.Take(2));
    m.size = r.Take(4);
    m.version = static_cast<uint16_t>(r.Take(2));
    m.infoWord = static_cast<uint16_t>(r.Take(2));
    m.infoByteWord = static_cast<uint16_t>(r.Take(2));
    m.transferFlag = static_cast<uint16_t>(r.Take(2));
    m.infoLong1 = r.Take(4);
    m.infoLong2 = r.Take(4);
    r.Skip(4);
    m.transferSize = r.Take(4);
    m.infoLong3 = r.Take(4);
    r.Skip(r.Take(2));
  }
  r.Skip(2);
  for (TBoxModule& m : image.modules) {
    r.Skip(8);
    const uint32_t chunk = r.Take(4);
    r.Skip(2);
    const uint32_t send = m.transferFlag != 0 ? m.transferSize : m.size;
    if (r.Bad() || send > chunk) {
      why = "a module chunk of the image is broken";
      return false;
    }
    m.sent.assign(bytes.begin() + static_cast<long>(r.At()),
                  bytes.begin() + static_cast<long>(r.At() + send));
    r.Skip(chunk);
  }
  if (r.Bad()) {
    why = "the image's data end early";
    return false;
  }
  return true;
}

// Bit by bit, unlike the tool's tables.
uint16_t ArcCrc(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}
uint32_t Mpeg2Crc(const uint8_t* p, std::size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= uint32_t{p[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

uint32_t Be(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}
void PutBe(std::vector<uint8_t>& out, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The box's side of the line as its link sees it.
// - It keeps what has arrived when the link purges: the tool sends the next block's header
//   right after the END of the previous one, and a box that threw away what came in while
//   it was still checking a block would lose that header.
// - Its reads wait between bytes, not for the whole read (see Read).
// - It refuses every n-th datagram by damaging it on its way in, so that the link answers
//   it with NAK as it would a datagram hit on the line. A datagram is recognised by the
//   link's own reads: its type byte, its length byte, then length + 2 bytes.
class TBoxPort final : public TBytePort {
 public:
  TBoxPort(TBytePort& inner, long nakEvery) : m_Inner(inner), m_Every(nakEvery) {}
  bool IsOpen() const override { return m_Inner.IsOpen(); }
  bool Write(const void* data, std::size_t length) override {
    if (length == 7 && static_cast<const uint8_t*>(data)[0] == 0x00) {
      // A length header: where a message begins, in time and in line bytes.
      headerAt = std::chrono::steady_clock::now();
      writtenBeforeHeader = this->written;
      readBeforeHeader = read;
    }
    const bool written = m_Inner.Write(data, length);
    if (written) this->written += static_cast<long>(length);
    return written;
  }
  void Purge() override {}
  void Close() override { m_Inner.Close(); }
  int Read(void* buffer, std::size_t wanted, int timeoutMs) override {
    auto* p = static_cast<uint8_t*>(buffer);
    int got = m_Inner.Read(p, wanted, timeoutMs);
    // The box's serial driver waits `timeoutMs` between bytes rather than for the whole
    // read, so a datagram held up on a busy line still arrives whole.
    while (got > 0 && static_cast<std::size_t>(got) < wanted) {
      const int more = m_Inner.Read(p + got, wanted - static_cast<std::size_t>(got), timeoutMs);
      if (more <= 0) break;
      got += more;
    }
    if (got > 0) read += got;
    if (wanted == 1 && got == 1) {
      m_Previous = m_Last;
      m_Last = p[0];
      return got;
    }
    const bool payload = m_Previous == 0x01 && m_Last <= 128 && wanted == m_Last + 2u;
    m_Previous = m_Last = -1;
    if (payload && got == static_cast<int>(wanted) && m_Every > 0 && ++m_Datagrams % m_Every == 0) {
      p[wanted - 1] ^= 0x5A;
      ++refused;
    }
    return got;
  }
  long refused = 0;
  long written = 0;                                // bytes the box put on the line
  long read = 0;                                   // bytes the box took from it
  std::chrono::steady_clock::time_point headerAt;  // the last length header written
  long writtenBeforeHeader = 0;
  long readBeforeHeader = 0;

 private:
  TBytePort& m_Inner;
  long m_Every;
  long m_Datagrams = 0;
  int m_Last = -1;
  int m_Previous = -1;
};

class TDlBox {
 public:
  TDlBox(TBoxContext& box, const TDlBoxOptions& options, const TBoxImage& image)
      : m_Box(box),
        m_Options(options),
        m_Image(image),
        m_Port(box.line, options.nakEvery),
        m_Link(m_Port),
        m_Buffer(131072) {}

  int Run();

 private:
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Verdict(int status, const std::string& text);
  int Fail(const std::string& text) { return Verdict(BoxFailed, "FAILED: " + text); }
  // Whether the emulator is stopping: its line takes no more writes, not even empty ones.
  bool Stopping() {
    static const uint8_t nothing = 0;
    return !m_Box.line.Write(&nothing, 0);
  }
  // Sleeps `ms` on the line; false when the emulator is stopping or the line is gone.
  bool Pause(int ms);
  std::vector<uint8_t> InfoRequest() const;
  std::vector<uint8_t> DataRequest(uint8_t reason, uint16_t module, uint16_t block) const;
  // Sends a request; one the tool did not take (it was still busy with a block, or the
  // line damaged it) is sent again for a few seconds.
  int SendRequest(const std::vector<uint8_t>& message);
  // Whether the response arrived as it was sent: its length agrees with its messageLength
  // and its CRC-16 holds. Judged without the image.
  bool ResponseIntact(uint32_t length) const;
  std::string CheckResponse(uint32_t length);
  void Expect(uint16_t& blockSize, uint8_t& windowSize) const;

  // A block as the tool numbers it, and how far into its module it starts.
  struct TBlockCursor {
    uint16_t module = 0;
    uint16_t block = 0;
    uint32_t offset = 0;
  };
  // The block at `at`, as the tool cuts the modules the response announced; advances `at`.
  // False when no block is left.
  bool NextBlock(TBlockCursor& at, TBlockCursor& block, uint32_t& length) const;
  TBlockCursor At(uint16_t module, uint16_t block) const;
  enum class TBlockCheck { Taken, Damaged, Elsewhere, Wrong };
  // Damaged: the CRC-32 fails or the message is too short, so the box asks again.
  // Elsewhere: an intact block other than `want`. Wrong: an intact block the tool got wrong.
  TBlockCheck CheckBlock(uint32_t length, const TBlockCursor& want, uint32_t expected,
                         std::string& why);

  TBoxContext& m_Box;
  const TDlBoxOptions& m_Options;
  const TBoxImage& m_Image;
  TBoxPort m_Port;
  TSdlLink m_Link;
  std::vector<uint8_t> m_Buffer;
  uint32_t m_DownloadId = 0;
  uint16_t m_BlockSize = 0;
  uint8_t m_WindowSize = 0;
  std::vector<uint32_t> m_Sizes;    // bytes to receive per module, from the response
  std::vector<uint8_t> m_Versions;  // moduleVersion per module, from the response
  std::vector<std::vector<uint8_t>> m_Received;
  long m_RequestsRepeated = 0;   // requests sent again because the tool did not take them
  long m_Damaged = 0;            // blocks that came damaged
  long m_AskedAgain = 0;         // windows after which the box asked again
  long m_BlocksSeen = 0;         // blocks the link delivered
  Clock::time_point m_Answered;  // the DownloadInfoRequest's header that the tool took
  long m_WrittenBefore = 0;      // line bytes before that
  long m_ReadBefore = 0;
};

// How often the box asks again without getting anything before it gives up.
constexpr int kMaxAsks = 6;
// Requests the tool broke off, before the box stops repeating its first request.
constexpr long kMaxRequestFailures = 20;
// How long a request is offered to a tool that does not take it.
constexpr int kRequestPatienceMs = 5000;
// The tool sends the first block of a window right after the request and each next one right
// after the previous one: a longer pause means it has stopped.
constexpr int kBlockWaitMs = 1000;

void TDlBox::Say(const char* format, ...) {
  if (!m_Box.verbose) return;
  std::fprintf(stderr, "dl box: ");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

int TDlBox::Verdict(int status, const std::string& text) {
  std::printf("dl box: %s\n", text.c_str());
  std::fflush(stdout);
  return status;
}

bool TDlBox::Pause(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) break;
    uint8_t stray[64];
    const auto before = Clock::now();
    const int got = m_Box.line.Read(stray, sizeof stray, left);
    if (got < 0) return false;
    // A read that comes back empty long before its time means the emulator is stopping.
    if (got == 0 && Clock::now() - before < std::chrono::milliseconds(left / 2)) return false;
  }
  return true;
}

void TDlBox::Expect(uint16_t& blockSize, uint8_t& windowSize) const {
  const uint32_t buffer = m_Options.bufferSize;
  const uint16_t maxBlock = m_Options.maximumBlockSize;
  if (buffer == 0) {
    windowSize = 1;
    blockSize = maxBlock != 0 ? maxBlock : 16384;
    return;
  }
  blockSize = maxBlock != 0 ? maxBlock : static_cast<uint16_t>(buffer < 16384 ? buffer : 16384);
  windowSize = static_cast<uint8_t>((buffer / blockSize) & 0xFF);
  if (windowSize == 0) windowSize = 1;
}

std::vector<uint8_t> TDlBox::InfoRequest() const {
  std::vector<uint8_t> m = {0x11, 0x03, 0x10, 0x01};
  PutBe(m, 0x80000001, 4);  // transactionId
  m.push_back(0xFF);        // reserved
  m.push_back(0x00);        // adaptationLength
  PutBe(m, 0, 2);           // messageLength, set below
  PutBe(m, m_Options.bufferSize, 4);
  PutBe(m, m_Options.maximumBlockSize, 2);
  std::vector<uint8_t> descriptors;
  int count = 0;
  auto descriptor = [&](uint8_t type, uint16_t model, uint16_t version) {
    const std::vector<uint8_t> d = {type,
                                    9,
                                    0x01,
                                    0x00,
                                    0x20,
                                    0x5C,
                                    static_cast<uint8_t>(model >> 8),
                                    static_cast<uint8_t>(model),
                                    static_cast<uint8_t>(version >> 8),
                                    static_cast<uint8_t>(version),
                                    0x00};
    descriptors.insert(descriptors.end(), d.begin(), d.end());
    ++count;
  };
  if (m_Options.hardwareDescriptor) descriptor(0x01, 0x0A01, 0x0003);
  descriptor(0x02, 0x0B02, 0x0107);
  PutBe(m, static_cast<uint32_t>(descriptors.size() + 2), 2);
  PutBe(m, static_cast<uint32_t>(count), 2);
  m.insert(m.end(), descriptors.begin(), descriptors.end());
  PutBe(m, 0, 2);  // privateDataLength
  const std::size_t messageLength = m.size() + 2 - 12;
  m[10] = static_cast<uint8_t>(messageLength >> 8);
  m[11] = static_cast<uint8_t>(messageLength);
  PutBe(m, ArcCrc(m.data(), m.size()), 2);
  return m;
}

std::vector<uint8_t> TDlBox::DataRequest(uint8_t reason, uint16_t module, uint16_t block) const {
  std::vector<uint8_t> m = {0x11, 0x03, 0x10, 0x04};
  PutBe(m, m_DownloadId, 4);
  m.push_back(0xFF);
  m.push_back(0x00);
  PutBe(m, 5, 2);
  PutBe(m, module, 2);
  PutBe(m, block, 2);
  m.push_back(reason);
  return m;
}

int TDlBox::SendRequest(const std::vector<uint8_t>& message) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestPatienceMs);
  for (bool first = true;; first = false) {
    if (!first) ++m_RequestsRepeated;
    const int result =
        m_Link.sdlTransmitData(message.data(), static_cast<uint32_t>(message.size()), 100);
    if (result == SdlOk || Clock::now() >= deadline || Stopping()) return result;
  }
}

bool TDlBox::ResponseIntact(uint32_t length) const {
  const uint8_t* m = m_Buffer.data();
  return length >= 14 && Be(m + 10, 2) + 12u == length &&
         ArcCrc(m, length - 2) == Be(m + length - 2, 2);
}

std::string TDlBox::CheckResponse(uint32_t length) {
  const uint8_t* m = m_Buffer.data();
  const std::size_t n = m_Image.modules.size();
  const std::size_t nameLength = m_Image.name.size() & 0xFF;
  const std::size_t want = 51 + 32 * n + nameLength;
  if (length != want) {
    return "DownloadInfoResponse of " + std::to_string(length) + " bytes, expected " +
           std::to_string(want);
  }
  if (ArcCrc(m, length - 2) != Be(m + length - 2, 2)) return "DownloadInfoResponse CRC-16 wrong";
  if (m[0] != 0x11 || m[1] != 0x03 || Be(m + 2, 2) != 0x1002 || m[9] != 0) {
    return "DownloadInfoResponse header wrong";
  }
  if (Be(m + 10, 2) != length - 12) return "DownloadInfoResponse messageLength wrong";
  m_DownloadId = Be(m + 12, 4);
  if (m_DownloadId == 0) return "downloadId 0";
  uint16_t blockSize = 0;
  uint8_t windowSize = 0;
  Expect(blockSize, windowSize);
  m_BlockSize = static_cast<uint16_t>(Be(m + 16, 2));
  m_WindowSize = m[18];
  if (m_BlockSize != blockSize || m_WindowSize != windowSize || m[19] != windowSize) {
    return "blockSize/windowSize/ackPeriod " + std::to_string(m_BlockSize) + "/" +
           std::to_string(m_WindowSize) + "/" + std::to_string(m[19]) + ", expected " +
           std::to_string(blockSize) + "/" + std::to_string(windowSize);
  }
  if (Be(m + 20, 4) != 180000 || Be(m + 24, 4) != 3600000) return "download time-outs wrong";
  if (Be(m + 28, 2) != 0 || Be(m + 30, 2) != n) return "compatibility or module count wrong";
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t* e = m + 32 + 32 * i;
    const TBoxModule& mod = m_Image.modules[i];
    const bool same = Be(e, 2) == mod.id && Be(e + 2, 4) == mod.size &&
                      e[6] == (mod.version & 0xFF) && e[7] == 24 && e[8] == 0x80 && e[9] == 0x22 &&
                      Be(e + 10, 2) == mod.infoWord && e[12] == (mod.infoByteWord & 0xFF) &&
                      e[14] == (mod.attrWord & 0xFF) && e[15] == (mod.transferFlag & 0xFF) &&
                      Be(e + 16, 4) == mod.infoLong1 && Be(e + 20, 4) == mod.infoLong2 &&
                      Be(e + 24, 4) == mod.transferSize && Be(e + 28, 4) == mod.infoLong3;
    if (!same) return "module entry " + std::to_string(i) + " differs from the image";
  }
  m_Sizes.clear();
  m_Versions.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t* e = m + 32 + 32 * i;
    m_Sizes.push_back(e[15] != 0 ? Be(e + 24, 4) : Be(e + 2, 4));
    m_Versions.push_back(e[6]);
  }
  const uint8_t* p = m + 32 + 32 * n;
  const bool privateOk =
      Be(p, 2) == nameLength + 17 && Be(p + 2, 3) == (m_Image.idValue & 0xFFFFFF) &&
      Be(p + 5, 2) == m_Image.idWords[0] && Be(p + 7, 2) == m_Image.idWords[1] &&
      Be(p + 9, 2) == m_Image.idWords[2] && Be(p + 11, 2) == m_Image.idWords[3] && p[13] == 1 &&
      p[14] == 0 && p[15] == 0 && p[16] == nameLength &&
      std::memcmp(p + 17, m_Image.name.data(), nameLength) == 0;
  if (!privateOk) return "private data differ from the image";
  return {};
}

bool TDlBox::NextBlock(TBlockCursor& at, TBlockCursor& block, uint32_t& length) const {
  if (at.module >= m_Sizes.size()) return false;
  if (at.offset >= m_Sizes[at.module]) {
    // One module is passed per block, so an empty module after another still gets a block.
    ++at.module;
    at.block = 0;
    at.offset = 0;
    if (at.module >= m_Sizes.size()) return false;
  }
  block = at;
  length = std::min<uint32_t>(m_BlockSize - 4u, m_Sizes[at.module] - at.offset);
  at.offset += length;
  ++at.block;
  return true;
}

TDlBox::TBlockCursor TDlBox::At(uint16_t module, uint16_t block) const {
  TBlockCursor at{module, block, 0};
  if (module < m_Sizes.size()) {
    at.offset = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{block} * (m_BlockSize - 4u), m_Sizes[module]));
  }
  return at;
}

TDlBox::TBlockCheck TDlBox::CheckBlock(uint32_t length, const TBlockCursor& want, uint32_t expected,
                                       std::string& why) {
  const uint8_t* m = m_Buffer.data();
  const std::string where =
      "block " + std::to_string(want.block) + " of module " + std::to_string(want.module);
  if (length < 22) {
    why = where + ": only " + std::to_string(length) + " bytes";
    return TBlockCheck::Damaged;
  }
  const uint32_t d = length - 22;
  if (Mpeg2Crc(m, 18 + d) != Be(m + 18 + d, 4)) {
    why = where + ": CRC-32 wrong";
    return TBlockCheck::Damaged;
  }
  // The CRC-32 holds: what follows is what the tool meant to send.
  if (m[0] != 0x11 || m[1] != 0x03 || Be(m + 2, 2) != 0x1003 || Be(m + 4, 4) != m_DownloadId ||
      m[8] != 0xFF || m[9] != 0 || Be(m + 10, 2) != d + 10 || m[15] != 0xFF) {
    why = where + ": header wrong";
    return TBlockCheck::Wrong;
  }
  const uint16_t module = static_cast<uint16_t>(Be(m + 12, 2));
  const uint16_t block = static_cast<uint16_t>(Be(m + 16, 2));
  if (module != want.module || block != want.block) {
    why = where + ": got block " + std::to_string(block) + " of module " + std::to_string(module);
    return TBlockCheck::Elsewhere;
  }
  if (m[14] != m_Versions[module]) {
    why = where + ": moduleVersion wrong";
    return TBlockCheck::Wrong;
  }
  if (d != expected) {
    why = where + ": " + std::to_string(d) + " data bytes, expected " + std::to_string(expected);
    return TBlockCheck::Wrong;
  }
  m_Received[module].insert(m_Received[module].end(), m + 18, m + 18 + d);
  return TBlockCheck::Taken;
}

int TDlBox::Run() {
  if (m_Options.silent) {
    Say("staying silent");
    while (Pause(1000)) {
    }
    return Verdict(BoxFailed, "stayed silent as asked");
  }

  // A box repeats its first request until somebody answers, and asks again when the answer
  // comes damaged.
  const std::vector<uint8_t> request = InfoRequest();
  int result = SdlTimedOut;
  uint32_t length = 0;
  std::string damage;
  for (int asked = 0;; ++asked) {
    if (asked > kMaxAsks) return Fail("no DownloadInfoResponse: " + damage);
    if (asked > 0) {
      Say("DownloadInfoRequest again");
      result = SendRequest(request);
      if (result != SdlOk) return Fail("no DownloadInfoResponse: " + damage);
    }
    for (int attempt = 1; asked == 0; ++attempt) {
      Say("DownloadInfoRequest, attempt %d", attempt);
      const auto started = Clock::now();
      result = m_Link.sdlTransmitData(request.data(), static_cast<uint32_t>(request.size()), 100);
      if (result == SdlOk) {
        // The download starts with the header the tool answered: the time and the line's
        // bytes before it are the wait for a tool, not the download.
        m_Answered = m_Port.headerAt;
        m_WrittenBefore = m_Port.writtenBeforeHeader;
        m_ReadBefore = m_Port.readBeforeHeader;
        break;
      }
      // Only a tool that never answers is waited for without end; one that took part of the
      // request and then broke off gets a bounded number of new tries.
      if (result != SdlTimedOut && ++m_RequestsRepeated > kMaxRequestFailures)
        return Fail("DownloadInfoRequest not taken: link result " + std::to_string(result));
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (!Pause(std::max<int>(0, m_Options.repeatMs - static_cast<int>(spent.count())))) {
        return Fail("stopped before the tool answered");
      }
    }
    length = static_cast<uint32_t>(m_Buffer.size());
    result = m_Link.sdlReceiveData(m_Buffer.data(), length, m_Options.answerTimeoutMs, 100);
    if (result == SdlOk && ResponseIntact(length)) break;
    damage = result != SdlOk ? "link result " + std::to_string(result) : "CRC-16 wrong";
    Say("DownloadInfoResponse damaged (%s): asking again", damage.c_str());
  }
  if (const std::string why = CheckResponse(length); !why.empty()) return Fail(why);
  Say("DownloadInfoResponse matches the image: downloadId %08X, blockSize %u, windowSize %u",
      m_DownloadId, m_BlockSize, m_WindowSize);

  // From here on the box knows only what the response told it: module sizes, block size and
  // window. It asks for the first block it still needs after every window, and takes a block
  // only when its CRC-32, its length and its number are right.
  m_Received.assign(m_Sizes.size(), {});
  TBlockCursor want{0, 0, 0};
  long blocks = 0;
  int asksWithoutProgress = 0;
  std::string problem;
  const uint32_t realId = m_DownloadId;
  const int blockWait = std::min(m_Options.answerTimeoutMs, kBlockWaitMs);
  for (bool first = true;; first = false) {
    TBlockCursor peek = want, next;
    uint32_t expected = 0;
    const bool done = !NextBlock(peek, next, expected);
    uint8_t reason = 2;
    uint16_t askModule = want.module, askBlock = want.block;
    if (first) {
      reason = m_Options.firstReason;
      askModule = m_Options.requestModule >= 0 ? static_cast<uint16_t>(m_Options.requestModule) : 0;
      askBlock = 0;
      if (m_Options.wrongDownloadId) m_DownloadId = realId + 1;
    } else if (done || (m_Options.finishAfter >= 0 && blocks >= m_Options.finishAfter)) {
      reason = 5;
    }
    Say("DownloadDataRequest reason %u, module %u, block %u", reason, askModule, askBlock);
    result = SendRequest(DataRequest(reason, askModule, askBlock));
    m_DownloadId = realId;
    if (result != SdlOk) {
      const std::string what = reason == 5 ? std::string("the last DownloadDataRequest")
                                           : "block " + std::to_string(want.block) + " of module " +
                                                 std::to_string(want.module);
      return Fail(what == "the last DownloadDataRequest"
                      ? what + " not taken: link result " + std::to_string(result)
                      : "no " + what + ": the tool took no request (link result " +
                            std::to_string(result) + ")");
    }
    if (reason == 5) break;

    // The blocks the tool sends for this request, as it cuts them.
    TBlockCursor tool = At(askModule, askBlock);
    bool damaged = false;
    bool progress = false;
    bool expecting = false;  // whether the tool has any block to send for this request
    for (int inWindow = 0; inWindow < m_WindowSize; ++inWindow) {
      TBlockCursor sent;
      uint32_t sentLength = 0;
      if (!NextBlock(tool, sent, sentLength)) break;
      expecting = true;
      if (m_Options.stopAfter >= 0 && blocks >= m_Options.stopAfter) {
        Say("no more answers after %ld blocks", blocks);
        // Ignore the tool until it gives up and the line has been quiet for a second.
        uint8_t ignored[256];
        while (m_Box.line.Read(ignored, sizeof ignored, 1000) > 0) {
        }
        return Verdict(BoxFailed,
                       "stopped answering after " + std::to_string(blocks) + " blocks as asked");
      }
      length = static_cast<uint32_t>(m_Buffer.size());
      result = m_Link.sdlReceiveData(m_Buffer.data(), length, blockWait, 100);
      if (result != SdlOk) {
        if (Stopping()) return Fail("stopped while the tool was sending");
        problem = "link result " + std::to_string(result);
        // Nothing came: the tool has stopped sending this window.
        if (!m_Link.HeaderAccepted()) break;
        Say("block %u of module %u: %s", sent.block, sent.module, problem.c_str());
        damaged = true;
        ++m_Damaged;
        continue;
      }
      if (++m_BlocksSeen == m_Options.damageBlock) {
        // As if the line had beaten the link's CRC-16: only the CRC-32 can tell.
        m_Buffer[length - 1] ^= 0x01;
      }
      TBlockCursor wantNext = want;
      TBlockCursor needed;
      uint32_t neededLength = 0;
      if (!NextBlock(wantNext, needed, neededLength)) continue;  // a block past the end
      std::string why;
      switch (CheckBlock(length, needed, neededLength, why)) {
        case TBlockCheck::Taken:
          want = wantNext;
          ++blocks;
          progress = true;
          break;
        case TBlockCheck::Damaged:
          Say("%s", why.c_str());
          problem = why;
          damaged = true;
          ++m_Damaged;
          break;
        case TBlockCheck::Elsewhere:
          // After a damaged block the tool goes on with the window; the box waits for the
          // one it needs. Without damage the tool has sent the wrong block.
          if (!damaged) return Fail(why);
          break;
        case TBlockCheck::Wrong:
          return Fail(why);
      }
    }
    // A request past the last block (an image without modules) brings nothing, as it should.
    if (!expecting) continue;
    if (progress) {
      asksWithoutProgress = 0;
    } else if (++asksWithoutProgress > kMaxAsks) {
      return Fail("no block " + std::to_string(want.block) + " of module " +
                  std::to_string(want.module) + ": " + problem);
    }
    if (damaged || !progress) ++m_AskedAgain;
  }

  TBlockCursor peek = want, next;
  uint32_t expected = 0;
  const bool done = !NextBlock(peek, next, expected);
  if (m_Options.finishAfter >= 0 && !done) {
    return Verdict(BoxFailed,
                   "finished early after " + std::to_string(blocks) + " blocks as asked");
  }
  // The verdict: every module byte for byte as the image has it.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < m_Image.modules.size(); ++i) {
    if (i >= m_Received.size() || m_Received[i] != m_Image.modules[i].sent) {
      return Fail("module " + std::to_string(i) + " differs from the image");
    }
    bytes += m_Received[i].size();
  }
  // For benchmarks: when the download began (the steady clock is the system's monotonic
  // one, which other processes read too) and the bytes the line carried since.
  std::printf("dl timing: answered_at=%.6f to_box=%ld to_tool=%ld\n",
              std::chrono::duration<double>(m_Answered.time_since_epoch()).count(),
              m_Port.read - m_ReadBefore, m_Port.written - m_WrittenBefore);
  return Verdict(BoxAllMatched, "all " + std::to_string(m_Image.modules.size()) +
                                    " modules matched (" + std::to_string(bytes) + " bytes in " +
                                    std::to_string(blocks) + " blocks, " +
                                    std::to_string(m_Port.refused) + " datagrams refused, " +
                                    std::to_string(m_Damaged) + " blocks damaged, " +
                                    std::to_string(m_AskedAgain) + " windows asked again, " +
                                    std::to_string(m_RequestsRepeated) + " requests repeated)");
}

bool ParseNumber(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 0);
  return *end == '\0' && out >= 0;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "box-emulator dl: %s\n", why.c_str());
  return BoxUsage;
}

}  // namespace

void PrintDlBoxOptions() {
  std::printf(
      "  --buffer-size N       bufferSize of the DownloadInfoRequest (default 65536)\n"
      "  --max-block-size N    maximumBlockSize of the DownloadInfoRequest (default 0)\n"
      "  --no-hw-descriptor    leave the hardware descriptor out of the request\n"
      "  --first-reason N      downloadReason of the first DownloadDataRequest (default 1)\n"
      "  --wrong-download-id   the first DownloadDataRequest names another download\n"
      "  --request-module N    the first DownloadDataRequest names module N\n"
      "  --finish-after N      send downloadReason 5 after the window holding block N\n"
      "  --stop-after N        stop answering after N blocks\n"
      "  --nak-every N         refuse every N-th datagram received (the link sends NAK)\n"
      "  --damage-block N      damage the N-th block received past the link's CRC, so that\n"
      "                        only its CRC-32 shows it (the box asks for it again)\n"
      "  --silent              never send anything\n"
      "  --repeat-ms N         pause between repetitions of the first request (default 1000)\n"
      "  --answer-timeout-ms N wait this long for each answer of the tool (default 10000)\n");
}

int RunDlBox(TBoxContext& box) {
  TDlBoxOptions o;
  const std::vector<std::string>& a = box.args;
  for (std::size_t i = 0; i < a.size(); ++i) {
    long v = 0;
    auto number = [&]() {
      if (i + 1 >= a.size() || !ParseNumber(a[i + 1], v)) return false;
      ++i;
      return true;
    };
    if (a[i] == "--no-hw-descriptor") {
      o.hardwareDescriptor = false;
    } else if (a[i] == "--wrong-download-id") {
      o.wrongDownloadId = true;
    } else if (a[i] == "--silent") {
      o.silent = true;
    } else if (a[i] == "--buffer-size" && number() && v <= 0xFFFFFFFFL) {
      o.bufferSize = static_cast<uint32_t>(v);
    } else if (a[i] == "--max-block-size" && number() && v <= 0xFFFF) {
      o.maximumBlockSize = static_cast<uint16_t>(v);
    } else if (a[i] == "--first-reason" && number() && v <= 0xFF) {
      o.firstReason = static_cast<uint8_t>(v);
    } else if (a[i] == "--request-module" && number() && v <= 0xFFFF) {
      o.requestModule = static_cast<int>(v);
    } else if (a[i] == "--finish-after" && number()) {
      o.finishAfter = v;
    } else if (a[i] == "--stop-after" && number()) {
      o.stopAfter = v;
    } else if (a[i] == "--nak-every" && number() && v > 0) {
      o.nakEvery = v;
    } else if (a[i] == "--damage-block" && number() && v > 0) {
      o.damageBlock = v;
    } else if (a[i] == "--repeat-ms" && number()) {
      o.repeatMs = static_cast<int>(v);
    } else if (a[i] == "--answer-timeout-ms" && number() && v > 0) {
      o.answerTimeoutMs = static_cast<int>(v);
    } else {
      return Usage("unknown option or bad value: " + a[i]);
    }
  }
  TBoxImage image;
  std::string why;
  if (!LoadImage(box.image, image, why)) return Usage(why);
  TDlBox dl(box, o, image);
  return dl.Run();
}

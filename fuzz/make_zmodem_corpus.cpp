// Writes the seed corpora of the ZModem and request dialogue fuzz targets from our own
// engines: both ends exchange files over an in-memory line (with a fault here and there)
// and what each side put on the line becomes a seed.
//
//   make_zmodem_corpus CORPUS_DIR    (fuzz/corpus)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/zmodem_fuzz_line.h"
#include "platform/scripted_port.h"
#include "tests/zmodem/sim_line.h"
#include "tests/zmodem/zmodem_wire.h"
#include "zmodem/zmodem.h"

namespace {

using TBytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path g_Root;
int g_Written = 0;

void Write(const std::string& target, const std::string& name, const TBytes& bytes) {
  const fs::path dir = g_Root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ++g_Written;
}

TBytes Cat(uint8_t first, const TBytes& rest) {
  TBytes out = {first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// One file from side 1 to side 0 (the box's request to the tool, or the other way round
// with `toBox`), with one flipped bit at `faultAt` in the sender's direction when given.
struct TRecorded {
  TBytes fromSender, fromReceiver;
};
TRecorded Record(std::size_t size, bool varHeaders, int64_t faultAt = -1) {
  TSimLine line;
  if (faultAt >= 0) line.AddFault(1, {uint64_t(faultAt), 0x04, false});
  const TBytes data = TWire::Pattern(size, static_cast<uint32_t>(size));
  line.Run(
      [&](TBytePort& port) {
        TZModem z(port);
        z.SetUseVarHeaders(varHeaders);
        TBytes buffer(65536);
        (void)z.ZReceiveBuffer(buffer.data(), 65536, 900);
      },
      [&](TBytePort& port) {
        TZModem z(port);
        z.SetUseVarHeaders(varHeaders);
        static const uint8_t kNothing = 0;
        (void)z.ZSendBuffer(data.empty() ? &kNothing : data.data(), uint32_t(data.size()), 10);
      });
  return {line.Delivered(1), line.Delivered(0)};
}

// XMODEM-CRC blocks, as the receiver's fallback takes them.
TBytes Block(int number, TBytes data) {
  TBytes out = {uint8_t(data.size() == 1024 ? 0x02 : 0x01), uint8_t(number), uint8_t(255 - number)};
  const uint16_t crc = ZCrc16(data.data(), data.size());
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(uint8_t(crc >> 8));
  out.push_back(uint8_t(crc));
  return out;
}

void ReceiverAndHeaderSeeds() {
  const struct {
    const char* name;
    std::size_t size;
    bool var;
    int64_t faultAt;
  } files[] = {
      {"request", 4, false, -1},          {"partition-header", 19, false, -1},
      {"two-frames", 1000, false, -1},    {"variable-headers", 300, true, -1},
      {"empty-file", 0, false, -1},       {"damaged-subpacket", 1000, false, 300},
      {"damaged-zdata", 600, false, 150}, {"damaged-zfile", 4, false, 5},
  };
  for (const auto& f : files) {
    const TRecorded r = Record(f.size, f.var, f.faultAt);
    // Capacity byte 0: 1024 bytes; files above it are refused, which is a path too.
    Write("zmodem_receiver", f.name, Cat(0, LineToFuzzInput(r.fromSender)));
    if (f.faultAt < 0) {
      Write("zmodem_header", std::string(f.name) + "-sender",
            Cat(4, LineToFuzzInput(r.fromSender)));
      Write("zmodem_header", std::string(f.name) + "-receiver",
            Cat(f.var ? 1 : 0, LineToFuzzInput(r.fromReceiver)));
    }
  }
  // A ZModem program sending once we offer CANFC32: 'C' headers, CRC-32 subpackets, the
  // file name before the size.
  const TBytes info = {'d', 'a', 't', 'a', 0, '3', '0', '0', ' ', '0', 0};
  TBytes crc32 = {'r', 'z', '\r'};
  const TBytes data300 = TWire::Pattern(300, 300);
  for (const TBytes& unit :
       {TWire::HexHeader(TZModem::ZRQINIT, TWire::Pos(0)),
        TWire::BinHeader32(TZModem::ZFILE, TWire::Pos(0)), TWire::Subpacket32(info, 'k'),
        TWire::BinHeader32(TZModem::ZDATA, TWire::Pos(0)),
        TWire::Subpacket32(TWire::Slice(data300, 0, 256), 'j'),
        TWire::Subpacket32(TWire::Slice(data300, 256, 44), 'h'),
        TWire::BinHeader32(TZModem::ZEOF, TWire::Pos(300)),
        TWire::HexHeader(TZModem::ZFIN, TWire::Pos(0)), TBytes{'O', 'O'}}) {
    crc32.insert(crc32.end(), unit.begin(), unit.end());
  }
  Write("zmodem_receiver", "crc32-sender", Cat(0, LineToFuzzInput(crc32)));
  Write("zmodem_header", "crc32-sender", Cat(4, LineToFuzzInput(crc32)));
  // A small capacity the request does not fit.
  Write("zmodem_receiver", "small-capacity", Cat(3, LineToFuzzInput(Record(19, false).fromSender)));
  // No ZModem sender: fifteen quiet invitations, then an XMODEM-CRC batch of one file.
  TBytes batch(15, 0xFE);
  TBytes name(128, 0);
  name[0] = '3';
  name[1] = '0';
  name[2] = '0';
  for (const TBytes& b :
       {Block(0, name), Block(1, TWire::Pattern(128, 7)), Block(2, TWire::Pattern(1024, 8))}) {
    const TBytes escaped = LineToFuzzInput(b);
    batch.insert(batch.end(), escaped.begin(), escaped.end());
  }
  batch.push_back(0x04);  // EOT
  const TBytes end = LineToFuzzInput(Block(0, TBytes(128, 0)));
  batch.insert(batch.end(), end.begin(), end.end());
  Write("zmodem_receiver", "block-fallback", Cat(0, batch));
}

void SubpacketSeeds() {
  const struct {
    const char* name;
    uint8_t config;  // bit 0: the attention limit, bit 1: escaped controls, bit 2: CRC-32
    std::vector<std::pair<std::size_t, char>> subpackets;
  } seeds[] = {
      {"data", 0, {{128, 'i'}, {128, 'j'}, {1024, 'k'}, {0, 'h'}}},
      {"escaped-controls", 2, {{200, 'i'}, {64, 'k'}}},
      {"attention", 1, {{5, 'k'}, {32, 'k'}, {33, 'k'}}},
      {"crc32", 4, {{128, 'i'}, {1024, 'j'}, {0, 'k'}}},
  };
  for (const auto& s : seeds) {
    TScriptedPort port;
    TZModem z(port);
    z.SetEscapeControls((s.config & 2) != 0);
    uint32_t seed = 1;
    TBytes line;
    for (const auto& [length, end] : s.subpackets) {
      // Every byte value, the ones that must be escaped among them.
      TBytes data = TWire::Pattern(length, seed++);
      for (std::size_t i = 0; i < data.size() && i < 256; i += 3) data[i] = uint8_t(i);
      if ((s.config & 4) != 0) {
        // Our engine sends no CRC-32 subpackets; the test writer does.
        const TBytes unit = TWire::Subpacket32(data, end);
        line.insert(line.end(), unit.begin(), unit.end());
      } else {
        z.ZSendData(data.data(), int(data.size()), uint8_t(end));
      }
    }
    z.ZFlush();
    line.insert(line.begin(), port.Written().begin(), port.Written().end());
    Write("zmodem_subpacket", s.name, Cat(s.config, LineToFuzzInput(line)));
  }
}

// Records of the request dialogue target: a 4-byte packet is the byte 3 and its bytes.
TBytes Packet(std::initializer_list<uint8_t> bytes) {
  TBytes out = {uint8_t(bytes.size() - 1)};
  out.insert(out.end(), bytes);
  return out;
}
TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void DialogueSeeds() {
  const TBytes choose = Packet({3, 0, 0, 0}), forced = Packet({9, 3, 0, 0});
  const TBytes query0 = Packet({7, 0, 0, 0}), query1 = Packet({7, 1, 0, 0});
  const TBytes dataRequest = Packet({9, 1, 0, 0}), closing = Packet({9, 0, 0, 0});
  Write("request_dialogue", "download",
        Join({choose, query0, dataRequest, query1, dataRequest, closing}));
  Write("request_dialogue", "forced-reverse",
        Join({forced, query1, dataRequest, query0, dataRequest}));
  Write("request_dialogue", "line-fails-after-one", Join({choose, query0, dataRequest}));
  Write("request_dialogue", "send-fails", Join({choose, query0, dataRequest, {0xEE}}));
  Write("request_dialogue", "timed-out-query",
        Join({choose, {0xF1, 7, 1, 0, 0}, dataRequest, {0xF0}}));
  Write("request_dialogue", "other-image", Join({Packet({3, 0, 1, 0})}));
  Write("request_dialogue", "wrong-packets", Join({Packet({9, 2, 0, 0})}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_zmodem_corpus CORPUS_DIR\n");
    return 2;
  }
  g_Root = argv[1];
  ReceiverAndHeaderSeeds();
  SubpacketSeeds();
  DialogueSeeds();
  std::printf("%d seeds written under %s\n", g_Written, argv[1]);
  return 0;
}

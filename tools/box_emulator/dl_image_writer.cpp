#include "tools/box_emulator/dl_image_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
void Set32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t SendSize(const TDlModuleSpec& m) {
  return m.transferFlag != 0 ? m.transferSize : m.moduleSize;
}

// Data that differ between modules, seeds and positions, so a block sent from the wrong
// place never matches by accident.
std::vector<uint8_t> Pattern(uint32_t seed, int module, uint32_t length) {
  std::vector<uint8_t> out(length);
  uint32_t x = seed * 2654435761u + static_cast<uint32_t>(module) * 40503u + 1u;
  for (uint32_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 11);
  }
  return out;
}

std::vector<uint8_t> ChunkData(const TDlImageSpec& spec, int module) {
  const TDlModuleSpec& m = spec.modules[module];
  return m.data.empty() ? Pattern(spec.seed, module, SendSize(m)) : m.data;
}

const std::pair<const char*, TDlBreak> kBreakNames[] = {
    {"short-file", TDlBreak::ShortFile},
    {"header-cut", TDlBreak::HeaderCut},
    {"name-beyond-file", TDlBreak::NameBeyondFile},
    {"name-too-long", TDlBreak::NameTooLong},
    {"maplength-beyond-file", TDlBreak::MapLengthBeyondFile},
    {"too-many-modules", TDlBreak::TooManyModules},
    {"modules-out-of-order", TDlBreak::ModulesOutOfOrder},
    {"record-beyond-map", TDlBreak::RecordBeyondMap},
    {"chunk-beyond-file", TDlBreak::ChunkBeyondFile},
    {"chunk-shorter-than-transfer", TDlBreak::ChunkShorterThanTransfer},
};

}  // namespace

std::vector<uint8_t> BuildDlImage(const TDlImageSpec& spec) {
  std::vector<uint8_t> out;
  Put32(out, spec.mapLength);
  Put16(out, 0x0001);  // not interpreted
  Put16(out, 0x0000);
  Put32(out, spec.idValue);
  Put16(out, spec.idWord1);
  Put16(out, spec.idWord2);
  Put16(out, spec.idWord3);
  Put16(out, spec.idWord4);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, spec.nameLength >= 0 ? static_cast<uint32_t>(spec.nameLength) : spec.name.size());
  out.insert(out.end(), spec.name.begin(), spec.name.end());
  Put16(out, spec.moduleCount >= 0 ? static_cast<uint32_t>(spec.moduleCount)
                                   : static_cast<uint32_t>(spec.modules.size()));
  for (std::size_t i = 0; i < spec.modules.size(); ++i) {
    const TDlModuleSpec& m = spec.modules[i];
    Put16(out, m.moduleId >= 0 ? static_cast<uint32_t>(m.moduleId) : i);
    Put16(out, m.attrWord);
    Put32(out, m.moduleSize);
    Put16(out, m.moduleVersion);
    Put16(out, m.infoWord);
    Put16(out, m.infoByteWord);
    Put16(out, m.transferFlag);
    Put32(out, m.infoLong1);
    Put32(out, m.infoLong2);
    Put32(out, 0xDEADBEEF);  // not interpreted
    Put32(out, m.transferSize);
    Put32(out, m.infoLong3);
    Put16(out, static_cast<uint32_t>(m.text.size()));
    out.insert(out.end(), m.text.begin(), m.text.end());
  }
  Put16(out, 0);  // not interpreted
  for (std::size_t i = 0; i < spec.modules.size(); ++i) {
    const std::vector<uint8_t> data = ChunkData(spec, static_cast<int>(i));
    const int64_t declared = spec.modules[i].chunkLength;
    Put32(out, 0xC0C0C0C0);  // 8 bytes not interpreted
    Put32(out, static_cast<uint32_t>(i));
    Put32(out, declared >= 0 ? static_cast<uint32_t>(declared) : data.size());
    Put16(out, 0);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

std::vector<uint8_t> DlModuleBytes(const TDlImageSpec& spec, int module) {
  std::vector<uint8_t> data = ChunkData(spec, module);
  data.resize(std::min<std::size_t>(data.size(), SendSize(spec.modules[module])));
  return data;
}

TDlImageSpec DlImageWithModules(const std::vector<uint32_t>& sizes, uint32_t seed) {
  TDlImageSpec spec;
  spec.seed = seed;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    TDlModuleSpec m;
    m.moduleSize = sizes[i];
    m.moduleVersion = static_cast<uint16_t>(0x0100 + i + 1);
    m.text = i % 2 == 0 ? "" : "module text";
    spec.modules.push_back(m);
  }
  return spec;
}

TDlBreak DlBreakFromName(const std::string& name) {
  for (const auto& [text, how] : kBreakNames) {
    if (name == text) return how;
  }
  return TDlBreak::None;
}

std::vector<std::string> DlBreakNames() {
  std::vector<std::string> names;
  for (const auto& entry : kBreakNames) names.push_back(entry.first);
  return names;
}

std::vector<uint8_t> BuildBrokenDlImage(const TDlImageSpec& base, TDlBreak how) {
  TDlImageSpec spec = base;
  // Where the first module record starts.
  const std::size_t records = 26 + spec.name.size() + 2;
  switch (how) {
    case TDlBreak::None:
      break;
    case TDlBreak::ShortFile: {
      std::vector<uint8_t> bytes = BuildDlImage(spec);
      bytes.resize(3);
      return bytes;
    }
    case TDlBreak::HeaderCut: {
      std::vector<uint8_t> bytes = BuildDlImage(spec);
      bytes.resize(20);
      return bytes;
    }
    case TDlBreak::NameBeyondFile: {
      std::vector<uint8_t> bytes = BuildDlImage(spec);
      bytes.resize(26 + spec.name.size() / 2);
      return bytes;
    }
    case TDlBreak::NameTooLong:
      spec.name.assign(256, 'N');
      break;
    case TDlBreak::MapLengthBeyondFile: {
      std::vector<uint8_t> bytes = BuildDlImage(spec);
      Set32(bytes, 0, static_cast<uint32_t>(bytes.size() + 1));
      return bytes;
    }
    case TDlBreak::TooManyModules:
      spec.modules.resize(31, TDlModuleSpec{});
      break;
    case TDlBreak::ModulesOutOfOrder:
      spec.modules.at(0).moduleId = 1;
      spec.modules.at(1).moduleId = 0;
      break;
    case TDlBreak::RecordBeyondMap: {
      std::vector<uint8_t> bytes = BuildDlImage(spec);
      Set32(bytes, 0, static_cast<uint32_t>(records + 38 + 10));
      return bytes;
    }
    case TDlBreak::ChunkBeyondFile:
      spec.modules.back().chunkLength =
          static_cast<int64_t>(
              DlModuleBytes(spec, static_cast<int>(spec.modules.size()) - 1).size()) +
          1;
      break;
    case TDlBreak::ChunkShorterThanTransfer: {
      TDlModuleSpec& m = spec.modules.at(0);
      m.data = DlModuleBytes(spec, 0);
      m.transferFlag = 1;
      m.transferSize = static_cast<uint32_t>(m.data.size()) + 1;
      break;
    }
  }
  return BuildDlImage(spec);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    if (error) *error = path + ": write failed";
    return false;
  }
  return true;
}

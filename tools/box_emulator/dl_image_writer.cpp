/*
 * Lays out a .dl image from a plan as big-endian fields: a fixed header with the image name and
 * module count, one record per module followed by its text, then one chunk per module carrying its
 * data. BuildDlImage writes every field straight from the plan and fills -1 fields from the real
 * name, table size and data length, so a plan can state values that contradict the bytes that
 * follow. BuildBrokenDlImage works on a copy of the plan: it either edits the copy before
 * building, or builds the image and then cuts or patches its bytes. DlModuleBytes gives the bytes
 * a receiver should end up with.
 */
#include "tools/box_emulator/dl_image_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/byte_order.h"

namespace {

// Keeps only the low 16 bits, and callers pass wider values, so a field of 70000 lands as 4464.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[2];
  PutBig16(bytes, static_cast<uint16_t>(v));
  out.insert(out.end(), bytes, bytes + 2);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[4];
  PutBig32(bytes, v);
  out.insert(out.end(), bytes, bytes + 4);
}
// Overwrites four bytes already written, so at + 4 must lie within the vector; the only callers
// patch offset 0, the mapLength field.
void Set32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  PutBig32(out.data() + at, v);
}

// A module sends transferSize bytes when its transferFlag is set, otherwise its moduleSize.
uint32_t SendSize(const TDlModulePlan& m) {
  return m.transferFlag != 0 ? m.transferSize : m.moduleSize;
}

// Data that differ between modules, seeds and positions, so a block sent from the wrong
// place never matches by accident.
std::vector<uint8_t> Pattern(uint32_t seed, int module, uint32_t length) {
  std::vector<uint8_t> out(length);
  // The start state mixes seed and module index, and each step below is a 32-bit xorshift; the
  // byte kept comes from bits 11 to 18 of the state.
  uint32_t x = seed * 2654435761u + static_cast<uint32_t>(module) * 40503u + 1u;
  for (uint32_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 11);
  }
  return out;
}

// A module's own data is used as is, even when its length differs from what the module sends;
// otherwise the pattern has exactly SendSize bytes.
std::vector<uint8_t> ChunkData(const TDlImagePlan& plan, int module) {
  const TDlModulePlan& m = plan.modules[module];
  return m.data.empty() ? Pattern(plan.seed, module, SendSize(m)) : m.data;
}

// DlBreakNames lists the breaks in this table's order; None has no entry, so it cannot be asked
// for by name.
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

std::vector<uint8_t> BuildDlImage(const TDlImagePlan& plan) {
  std::vector<uint8_t> out;
  // mapLength sits at offset 0, which is where the breaks patch it with Set32.
  Put32(out, plan.mapLength);
  Put16(out, 0x0001);  // not interpreted
  Put16(out, 0x0000);
  Put32(out, plan.idValue);
  Put16(out, plan.idWord1);
  Put16(out, plan.idWord2);
  Put16(out, plan.idWord3);
  Put16(out, plan.idWord4);
  // The fixed header ends at byte 24; the 16-bit name length follows it, so the name starts at
  // offset 26.
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, plan.nameLength >= 0 ? static_cast<uint32_t>(plan.nameLength) : plan.name.size());
  out.insert(out.end(), plan.name.begin(), plan.name.end());
  // The count field may claim any number, while one record is still written for each entry in
  // plan.modules.
  Put16(out, plan.moduleCount >= 0 ? static_cast<uint32_t>(plan.moduleCount)
                                   : static_cast<uint32_t>(plan.modules.size()));
  for (std::size_t i = 0; i < plan.modules.size(); ++i) {
    const TDlModulePlan& m = plan.modules[i];
    // Each record takes 38 bytes before its text, counting the 16-bit text length at its end;
    // BuildBrokenDlImage relies on that size.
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
  // Chunks follow the records in table order, each made of a 14-byte head and then its data.
  for (std::size_t i = 0; i < plan.modules.size(); ++i) {
    const std::vector<uint8_t> data = ChunkData(plan, static_cast<int>(i));
    const int64_t declared = plan.modules[i].chunkLength;
    Put32(out, 0xC0C0C0C0);  // 8 bytes not interpreted
    Put32(out, static_cast<uint32_t>(i));
    // A negative chunkLength means the real data size; any other value is cut to 32 bits, so the
    // field can disagree with the data written.
    Put32(out, declared >= 0 ? static_cast<uint32_t>(declared) : data.size());
    Put16(out, 0);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// Cut to what the module sends, so longer custom data is trimmed but shorter data comes back
// short; 1000 data bytes with transferSize 600 give 600 bytes.
std::vector<uint8_t> DlModuleBytes(const TDlImagePlan& plan, int module) {
  std::vector<uint8_t> data = ChunkData(plan, module);
  data.resize(std::min<std::size_t>(data.size(), SendSize(plan.modules[module])));
  return data;
}

// Modules get versions 0x0101, 0x0102 and so on, even-indexed ones an empty text and odd ones
// "module text"; no data is set, so each chunk uses the pattern.
TDlImagePlan DlImageWithModules(const std::vector<uint32_t>& sizes, uint32_t seed) {
  TDlImagePlan plan;
  plan.seed = seed;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    TDlModulePlan m;
    m.moduleSize = sizes[i];
    m.moduleVersion = static_cast<uint16_t>(0x0100 + i + 1);
    m.text = i % 2 == 0 ? "" : "module text";
    plan.modules.push_back(m);
  }
  return plan;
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

std::vector<uint8_t> BuildBrokenDlImage(const TDlImagePlan& base, TDlBreak how) {
  TDlImagePlan plan = base;
  // Where the first module record starts.
  const std::size_t records = 26 + plan.name.size() + 2;
  // records is taken from the name before NameTooLong replaces it; only RecordBeyondMap uses it.
  switch (how) {
    case TDlBreak::None:
      break;
    case TDlBreak::ShortFile: {
      std::vector<uint8_t> bytes = BuildDlImage(plan);
      // Three bytes end before the first four-byte field is complete.
      bytes.resize(3);
      return bytes;
    }
    case TDlBreak::HeaderCut: {
      std::vector<uint8_t> bytes = BuildDlImage(plan);
      // Twenty bytes stop four short of the 24-byte fixed header.
      bytes.resize(20);
      return bytes;
    }
    case TDlBreak::NameBeyondFile: {
      std::vector<uint8_t> bytes = BuildDlImage(plan);
      // Cuts halfway through the name: with "BREVANT" the file keeps 29 bytes, 3 of the 7 name
      // bytes.
      bytes.resize(26 + plan.name.size() / 2);
      return bytes;
    }
    case TDlBreak::NameTooLong:
      // The length field follows the new 256-byte name unless plan.nameLength overrides it.
      plan.name.assign(256, 'N');
      break;
    case TDlBreak::MapLengthBeyondFile: {
      std::vector<uint8_t> bytes = BuildDlImage(plan);
      // The image is built first so that the field can name its final size plus one.
      Set32(bytes, 0, static_cast<uint32_t>(bytes.size() + 1));
      return bytes;
    }
    case TDlBreak::TooManyModules:
      // Pads with default modules (size 0, so empty chunks) up to 31, or drops any beyond 31; the
      // count field then says 31.
      plan.modules.resize(31, TDlModulePlan{});
      break;
    case TDlBreak::ModulesOutOfOrder:
      // at() throws std::out_of_range when there are fewer than two modules.
      plan.modules.at(0).moduleId = 1;
      plan.modules.at(1).moduleId = 0;
      break;
    case TDlBreak::RecordBeyondMap: {
      std::vector<uint8_t> bytes = BuildDlImage(plan);
      // With module 0 having no text, as DlImageWithModules gives it, records + 38 is where the
      // second record starts, so the map ends 10 bytes into it.
      Set32(bytes, 0, static_cast<uint32_t>(records + 38 + 10));
      return bytes;
    }
    case TDlBreak::ChunkBeyondFile:
      // The last chunk ends the file, so declaring one byte more than its data points past the
      // end.
      plan.modules.back().chunkLength =
          static_cast<int64_t>(
              DlModuleBytes(plan, static_cast<int>(plan.modules.size()) - 1).size()) +
          1;
      break;
    case TDlBreak::ChunkShorterThanTransfer: {
      TDlModulePlan& m = plan.modules.at(0);
      // The data is pinned before the transfer size grows, because an empty data field would
      // otherwise make the pattern grow with it; with moduleSize 1000 the chunk keeps 1000 bytes
      // while 1001 are sent.
      m.data = DlModuleBytes(plan, 0);
      m.transferFlag = 1;
      m.transferSize = static_cast<uint32_t>(m.data.size()) + 1;
      break;
    }
  }
  // None and the breaks that edit the plan build normally from the edited copy.
  return BuildDlImage(plan);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  // Opening with "wb" replaces an existing file; a failed open reports the system error text.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked as well, since buffered bytes are written then; a short write or a failing
  // close reports only "write failed".
  if (std::fclose(f) != 0 || !ok) {
    if (error) *error = path + ": write failed";
    return false;
  }
  return true;
}

// dlimage: writes a ".dl" image for tests and benchmarks, sound or broken on purpose.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/box_emulator/dl_image_writer.h"

namespace {

void PrintUsage() {
  std::printf(
      "usage: dlimage [options] OUT.dl\n"
      "\n"
      "  --modules S1,S2,...  module sizes in bytes (default 1000)\n"
      "  --transfer I:N       module I sends N bytes (transferFlag 1) instead of its size\n"
      "  --version I:V        moduleVersion of module I\n"
      "  --text I:TEXT        the trailing text of module I's record\n"
      "  --name TEXT          the image name (default BREVANT)\n"
      "  --seed N             seed of the module data (default 1)\n"
      "  --map-length N       the header's mapLength (default 0: the whole file)\n"
      "  --break KIND         write a broken image instead; KIND is one of:\n");
  // The kinds come from DlBreakNames, so the help lists the same names DlBreakFromName accepts.
  for (const std::string& name : DlBreakNames())
    std::printf("                         %s\n", name.c_str());
}

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. The empty check matters because
// strtoull on an empty string leaves end on the terminator, which would pass as 0.
bool ParseUnsigned(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Trailing characters and values above 32 bits are refused, e.g. "10k" or "4294967296".
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// "I:VALUE" with I naming an existing module.
bool ParseIndexed(const std::string& text, std::size_t moduleCount, std::size_t& index,
                  std::string& value) {
  // Only the first colon splits, so a text value may hold colons; the index must be below the
  // module count, which keeps the later plan.modules[index] in range.
  const auto colon = text.find(':');
  uint32_t i = 0;
  if (colon == std::string::npos || !ParseUnsigned(text.substr(0, colon), i) || i >= moduleCount) {
    return false;
  }
  index = i;
  value = text.substr(colon + 1);
  return true;
}

// Returns 2, the exit status for usage errors.
int Usage(const std::string& why) {
  std::fprintf(stderr, "dlimage: %s\nTry 'dlimage --help'.\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Without --modules the image has one module of 1000 bytes and seed 1.
  TDlImagePlan plan = DlImageWithModules({1000});
  TDlBreak how = TDlBreak::None;
  std::string out;
  // Module options refer to the table, so the sizes are taken first.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--modules") continue;
    std::vector<uint32_t> sizes;
    std::string list = args[i + 1];
    // start may reach list.size(), so a trailing comma yields an empty item that ParseUnsigned
    // refuses; "100,", "" and "1,,2" all fail.
    for (std::size_t start = 0; start <= list.size();) {
      // find gives npos after the last comma, and min turns it into the end of the list, after
      // which start passes the end and the loop stops.
      const auto comma = std::min(list.find(',', start), list.size());
      uint32_t size = 0;
      if (!ParseUnsigned(list.substr(start, comma - start), size)) {
        return Usage("--modules needs sizes separated by commas");
      }
      sizes.push_back(size);
      start = comma + 1;
    }
    // A later --modules replaces the plan built by an earlier one.
    plan = DlImageWithModules(sizes);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      PrintUsage();
      return 0;
    }
    // An option whose value is missing or does not parse fails its branch below, falls to the "--"
    // branch and ends in a usage error.
    const bool hasValue = i + 1 < args.size();
    std::string value = hasValue ? args[i + 1] : std::string();
    std::size_t index = 0;
    std::string item;
    uint32_t number = 0;
    // The sizes were applied in the first pass; only the value is skipped here.
    if (a == "--modules") {
      ++i;
    } else if (a == "--transfer" && hasValue &&
               ParseIndexed(value, plan.modules.size(), index, item) &&
               ParseUnsigned(item, number)) {
      plan.modules[index].transferFlag = 1;
      plan.modules[index].transferSize = number;
      ++i;
    } else if (a == "--version" && hasValue &&
               ParseIndexed(value, plan.modules.size(), index, item) &&
               ParseUnsigned(item, number)) {
      plan.modules[index].moduleVersion = static_cast<uint16_t>(number);
      ++i;
    } else if (a == "--text" && hasValue && ParseIndexed(value, plan.modules.size(), index, item)) {
      plan.modules[index].text = item;
      ++i;
    } else if (a == "--name" && hasValue) {
      plan.name = value;
      ++i;
    } else if (a == "--seed" && hasValue && ParseUnsigned(value, number)) {
      plan.seed = number;
      ++i;
    } else if (a == "--map-length" && hasValue && ParseUnsigned(value, number)) {
      plan.mapLength = number;
      ++i;
    } else if (a == "--break" && hasValue && DlBreakFromName(value) != TDlBreak::None) {
      how = DlBreakFromName(value);
      ++i;
    } else if (a.rfind("--", 0) == 0) {
      return Usage("bad option or value: " + a + (hasValue ? " " + value : ""));
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage("more than one output file");
    }
  }
  if (out.empty()) return Usage("no output file");
  // ModulesOutOfOrder uses at(1) and RecordBeyondMap aims its map length at the second record, so
  // a shorter table is refused here with a usage error.
  if (plan.modules.size() < 2 &&
      (how == TDlBreak::ModulesOutOfOrder || how == TDlBreak::RecordBeyondMap)) {
    return Usage("this break needs at least two modules");
  }
  // ChunkBeyondFile reads modules.back() and ChunkShorterThanTransfer uses at(0), so both need a
  // module.
  if (plan.modules.empty() &&
      (how == TDlBreak::ChunkBeyondFile || how == TDlBreak::ChunkShorterThanTransfer)) {
    return Usage("this break needs a module");
  }
  std::string error;
  // With no break asked for, BuildBrokenDlImage builds the plain image; a write failure exits with
  // status 1.
  if (!WriteFileBytes(out, BuildBrokenDlImage(plan, how), &error)) {
    std::fprintf(stderr, "dlimage: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

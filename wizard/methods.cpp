/*
 * Keeps the one table of transfer methods, and derives from it the lookups by kind or box role,
 * the file dialog's filters and its default suffix, each in table order.
 */
#include "wizard/methods.h"

#include <algorithm>

#include "dsmcc/dl_image_facts.h"
#include "dsmcc/dsmcc_sdl.h"
#include "zmdownload/bin_image_facts.h"
#include "zmdownload/zmodem_sdl.h"

namespace {

// Turns a session class into a plain function pointer for the table's createSession column.
template <class TSession>
std::unique_ptr<TBrevant> Create(const TSessionContext& context) {
  return std::make_unique<TSession>(context);
}

// Kinds must differ and not be 0 (FileKindUnsupported), and suffixes must be lowercase, because
// GetFileKind lowercases before comparing and each lookup returns the first matching row.
const TTransferMethod kMethods[] = {
    {1, ".dl", "DSM-cc", "dl", Create<TDsmccSDl>, DescribeDlImage},
    {2, ".bin", "z-modem", "bin", Create<TZModemSDl>, DescribeBinImage},
};

std::string Pattern(const TTransferMethod& m) {
  return std::string("*") + m.suffix;
}

}  // namespace

std::span<const TTransferMethod> TransferMethods() {
  return kMethods;
}

const TTransferMethod* MethodOfKind(int kind) {
  for (const TTransferMethod& m : kMethods) {
    if (m.kind == kind) return &m;
  }
  return nullptr;
}

const TTransferMethod* MethodOfRole(std::string_view role) {
  for (const TTransferMethod& m : kMethods) {
    if (role == m.boxRole) return &m;
  }
  return nullptr;
}

std::vector<std::string> FileDialogFilters() {
  std::vector<std::string> patterns;
  for (const TTransferMethod& m : kMethods) patterns.push_back(Pattern(m));
  // Sorted, so the combined filter reads "*.bin *.dl" although the table lists .dl first.
  std::sort(patterns.begin(), patterns.end());
  std::string all = "Image bestand (";
  for (std::size_t i = 0; i < patterns.size(); ++i) all += (i > 0 ? " " : "") + patterns[i];
  std::vector<std::string> filters = {all + ")"};
  for (const TTransferMethod& m : kMethods) {
    filters.push_back(std::string(m.dialogName) + " (" + Pattern(m) + ")");
  }
  return filters;
}

std::string FileDialogDefaultSuffix() {
  // Skips the leading dot, so ".dl" gives "dl"; every suffix must start with one.
  return kMethods[0].suffix + 1;
}

/*
 * Prints what a download image will cost before it is sent, either as indented text or as one JSON
 * object on standard output. PrintImageInfo picks the transfer method from the file kind, asks it
 * to describe the image, and stops with a message on standard error when no method fits or the
 * method refuses the image. The method's facts supply the checks passed, a table of named columns
 * and rows, the line bytes each way, and the assumptions behind the time estimate at kLineBaud,
 * which both printers show.
 */
#include "cli/image_info.h"

#include <algorithm>
#include <cstdio>

#include "cli/json.h"
#include "wizard/methods.h"
#include "wizard/wizard.h"

namespace {

// Rounds to whole seconds before choosing the unit: 59.6 becomes 60 and prints "1 min 00 s", and
// 3725 prints "1 h 02 min" with the seconds dropped.
std::string Duration(double seconds) {
  char text[64];
  const long s = static_cast<long>(seconds + 0.5);
  if (s < 60) {
    std::snprintf(text, sizeof text, "%ld s", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s % 3600 / 60);
  }
  return text;
}

void PrintText(const std::string& image, const TImageFacts& facts) {
  std::printf("%s\n", image.c_str());
  std::printf("  method: %s\n", facts.method.c_str());
  std::printf("  checks passed:\n");
  for (const std::string& check : facts.checks) std::printf("    %s\n", check.c_str());
  std::printf("  %zu %s:\n", facts.rows.size(), facts.tableName.c_str());
  // Each column as wide as its widest cell; numbers to the right.
  std::vector<std::size_t> widths;
  // Widths start from the column headings, so a column is never narrower than its name.
  for (const std::string& c : facts.columns) widths.push_back(c.size());
  for (const auto& row : facts.rows) {
    // Cells past the number of headings are neither measured nor printed.
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].text.size());
    }
  }
  std::printf("   ");
  for (std::size_t i = 0; i < facts.columns.size(); ++i) {
    std::printf(" %*s", static_cast<int>(widths[i]), facts.columns[i].c_str());
  }
  std::printf("\n");
  for (const auto& row : facts.rows) {
    std::printf("   ");
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      std::printf(" %*s", static_cast<int>(widths[i]), row[i].text.c_str());
    }
    std::printf("\n");
  }
  std::printf("  line bytes: %llu to the box, %llu from the box\n",
              static_cast<unsigned long long>(facts.bytesToBox),
              static_cast<unsigned long long>(facts.bytesFromBox));
  std::printf("  estimated time at %d baud: %s (%.1f s)\n", kLineBaud,
              Duration(facts.Seconds(kLineBaud)).c_str(), facts.Seconds(kLineBaud));
  for (const std::string& a : facts.assumptions) std::printf("    for %s\n", a.c_str());
}

void PrintJson(const std::string& image, const TImageFacts& facts) {
  std::string checks = "[", assumptions = "[", rows = "[";
  // The size test puts a comma before every element except the first, since only "[" is there
  // before it.
  for (const std::string& c : facts.checks)
    checks += (checks.size() > 1 ? "," : "") + JsonString(c);
  for (const std::string& a : facts.assumptions) {
    assumptions += (assumptions.size() > 1 ? "," : "") + JsonString(a);
  }
  for (const auto& row : facts.rows) {
    TJsonObject o;
    for (std::size_t i = 0; i < row.size() && i < facts.columns.size(); ++i) {
      // Cells carrying a number become JSON numbers; the others keep their text.
      if (row[i].number) {
        o.Add(facts.columns[i], *row[i].number);
      } else {
        o.Add(facts.columns[i], row[i].text);
      }
    }
    rows += (rows.size() > 1 ? "," : "") + o.Text();
  }
  std::printf("%s\n", TJsonObject()
                          .Add("image", image)
                          .Add("method", facts.method)
                          .AddRaw("checks", checks + "]")
                          .AddRaw(facts.tableName, rows + "]")
                          .Add("bytesToBox", facts.bytesToBox)
                          .Add("bytesFromBox", facts.bytesFromBox)
                          .Add("baud", kLineBaud)
                          .Add("seconds", facts.Seconds(kLineBaud))
                          .AddRaw("assumptions", assumptions + "]")
                          .Text()
                          .c_str());
}

}  // namespace

bool PrintImageInfo(const std::string& image, bool json) {
  const TTransferMethod* method = MethodOfKind(GetFileKind(image));
  // An unknown kind and a method that cannot describe images give the same message.
  if (method == nullptr || method->describeImage == nullptr) {
    std::fprintf(stderr, "%s\n", kUnsupportedSuffixText);
    return false;
  }
  const TImageFacts facts = method->describeImage(image);
  // A non-empty refusal means the image is rejected and nothing else is printed.
  if (!facts.refusal.empty()) {
    std::fprintf(stderr, "%s: refused: %s\n", image.c_str(), facts.refusal.c_str());
    return false;
  }
  if (json) {
    PrintJson(image, facts);
  } else {
    PrintText(image, facts);
  }
  return true;
}

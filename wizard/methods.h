#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/brevant.h"
#include "session/image_facts.h"

// The transfer methods, one row each: everything that asks "which method is this?" (the
// file's suffix, the file dialog, the session to create, the box emulator's role) reads this
// table, as does brevant-cli --info. A new method is one row here and its own folder.
struct TTransferMethod {
  int kind;                // what GetFileKind gives a file of this method: 1, 2, ...
  const char* suffix;      // ".dl": compared without regard to case, on at most 4 characters
  const char* dialogName;  // the file dialog's name for it: "DSM-cc (*.dl)"
  const char* boxRole;     // the box emulator's role that plays the box for it: "dl"
  std::unique_ptr<TBrevant> (*createSession)(const TSessionContext& context);
  // What an image of this method holds and what its download puts on the line, without a box.
  TImageFacts (*describeImage)(const std::string& path);
};

std::span<const TTransferMethod> TransferMethods();
// Null when no method has that kind (0, unsupported) or that role.
const TTransferMethod* MethodOfKind(int kind);
const TTransferMethod* MethodOfRole(std::string_view role);

// The file dialog's filters: all methods together first ("Image bestand (*.bin *.dl)"), then
// each method alone.
std::vector<std::string> FileDialogFilters();
// The suffix the file dialog adds to a name typed without one: the first method's, no dot.
std::string FileDialogDefaultSuffix();

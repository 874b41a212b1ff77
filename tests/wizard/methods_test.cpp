#include "wizard/methods.h"

#include <gtest/gtest.h>

#include "dsmcc/dsmcc_sdl.h"
#include "session/dispatcher.h"
#include "wizard/wizard.h"
#include "zmdownload/zmodem_sdl.h"

namespace {

// The file dialog offers what the form offers, in its words and order.
TEST(Methods, TheFileDialogsFiltersAndSuffix) {
  EXPECT_EQ(FileDialogFilters(), (std::vector<std::string>{"Image bestand (*.bin *.dl)",
                                                           "DSM-cc (*.dl)", "z-modem (*.bin)"}));
  EXPECT_EQ(FileDialogDefaultSuffix(), "dl");
}

// A file's suffix leads to its method's session and its box; nothing else leads anywhere.
TEST(Methods, SuffixSessionAndBoxRoleOfEachMethod) {
  TQueueDispatcher dispatcher;
  const TSessionContext context{&dispatcher};
  const struct {
    const char* file;
    const char* role;
    bool dsmcc;
  } cases[] = {{"image.DL", "dl", true}, {"image.bin", "bin", false}};
  for (const auto& c : cases) {
    const int kind = GetFileKind(c.file);
    ASSERT_NE(MethodOfKind(kind), nullptr) << c.file;
    EXPECT_EQ(MethodOfRole(c.role), MethodOfKind(kind)) << c.file;
    const std::unique_ptr<TBrevant> session = CreateSession(kind, context, false);
    EXPECT_EQ(dynamic_cast<TDsmccSDl*>(session.get()) != nullptr, c.dsmcc) << c.file;
    EXPECT_EQ(dynamic_cast<TZModemSDl*>(session.get()) != nullptr, !c.dsmcc) << c.file;
  }
  EXPECT_EQ(MethodOfKind(FileKindUnsupported), nullptr);
  EXPECT_EQ(CreateSession(FileKindUnsupported, context, false), nullptr);
  EXPECT_EQ(MethodOfRole("xmodem"), nullptr);
}

}  // namespace

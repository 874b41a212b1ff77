/*
 * Checks that adding a recent file compares names by the rule it is given: a case-sensitive list
 * keeps a name in other case as a new entry, a case-insensitive one moves the match to the front
 * under the new spelling, and bytes that are not UTF-8 are compared as raw bytes. PlatformNameCase
 * must say insensitive on Windows only.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RecentFiles, NamesAreComparedAsThePlatformDoes) {
  struct {
    const char* what;
    TNameCase nameCase;
    std::vector<std::string> before;
    std::string added;
    std::vector<std::string> after;
  } const cases[] = {
      {"Linux: other case, other file",
       TNameCase::Sensitive,
       {"/img/a.dl", "/img/b.dl"},
       "/img/A.DL",
       {"/img/A.DL", "/img/a.dl", "/img/b.dl"}},
      {"Linux: the same file moves up",
       TNameCase::Sensitive,
       {"/img/a.dl", "/img/b.dl"},
       "/img/b.dl",
       {"/img/b.dl", "/img/a.dl"}},
      {"Windows: case does not count",
       TNameCase::Insensitive,
       {"C:\\a.dl", "C:\\b.dl"},
       "C:\\B.DL",
       {"C:\\B.DL", "C:\\a.dl"}},
      {"bytes that are no UTF-8 are compared as bytes",
       TNameCase::Sensitive,
       {"/img/caf\xE9.dl", "/img/caf\xC3\xA9.dl"},
       "/img/caf\xE9.dl",
       {"/img/caf\xE9.dl", "/img/caf\xC3\xA9.dl"}},
  };
  // Each case works on its own copy of the list, so the cases cannot affect one another.
  for (const auto& c : cases) {
    std::vector<std::string> list = c.before;
    AddRecentFile(list, c.added, c.nameCase);
    EXPECT_EQ(list, c.after) << c.what;
  }
#ifdef _WIN32
  EXPECT_EQ(PlatformNameCase(), TNameCase::Insensitive);
#else
  EXPECT_EQ(PlatformNameCase(), TNameCase::Sensitive);
#endif
}

}  // namespace

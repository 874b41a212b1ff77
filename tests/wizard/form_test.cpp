#include "wizard/form.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

namespace {

// The letter after '&', lower case; none for "&&" or no '&'.
char Accelerator(const std::string& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[i + 1])));
  }
  return 0;
}

bool IsContainer(TControlKind kind) {
  return kind == TControlKind::Client || kind == TControlKind::PageControl ||
         kind == TControlKind::Page || kind == TControlKind::GroupBox;
}

// A face builds the controls in table order, each inside its parent: every parent comes
// first and is a container, every control lies within its parent, names are unique and the
// table is indexed by id.
TEST(MainFormDescription, EveryControlFitsIntoItsParentInTableOrder) {
  const TFormSpec& form = MainFormSpec();
  ASSERT_EQ(form.controls.size(), static_cast<size_t>(TControl::None));
  std::set<TControl> built;
  std::set<std::string> names;
  for (size_t i = 0; i < form.controls.size(); ++i) {
    const TControlSpec& spec = form.controls[i];
    SCOPED_TRACE(spec.name);
    EXPECT_EQ(static_cast<size_t>(spec.id), i);
    EXPECT_TRUE(names.insert(spec.name).second);
    if (spec.parent == TControl::None) {
      EXPECT_TRUE(spec.kind == TControlKind::Client || spec.kind == TControlKind::StatusPart);
    } else {
      ASSERT_TRUE(built.count(spec.parent)) << "parent after child";
      const TControlSpec& parent = ControlSpec(spec.parent);
      EXPECT_TRUE(IsContainer(parent.kind));
      EXPECT_EQ(spec.kind == TControlKind::Page, parent.kind == TControlKind::PageControl);
      EXPECT_GE(spec.rect.x, 0);
      EXPECT_GE(spec.rect.y, 0);
      EXPECT_LE(spec.rect.x + spec.rect.width, parent.rect.width);
      EXPECT_LE(spec.rect.y + spec.rect.height, parent.rect.height);
    }
    if (spec.kind == TControlKind::Button && spec.id != TControl::InitAbortButton) {
      EXPECT_NE(spec.command, TCommand::None);
    }
    if (spec.follows != TControl::None) {
      EXPECT_GT(ControlSpec(spec.follows).fitHeightMax, 0);
      EXPECT_EQ(ControlSpec(spec.follows).parent, spec.parent);
      EXPECT_GT(spec.followBottom, ControlSpec(spec.follows).rect.y);
    }
    built.insert(spec.id);
  }
  const TControlSpec& client = ControlSpec(TControl::Client);
  EXPECT_EQ(client.rect.height + form.statusBar.height, form.clientHeight);
  EXPECT_EQ(client.rect.width, form.clientWidth);
}

// Each page has one default button, on the page, that Enter presses; the focus goes to a
// control of the page; Alt and a letter names one button of a page only.
TEST(MainFormDescription, EachPageHasOneDefaultButtonAndDistinctAccelerators) {
  const TFormSpec& form = MainFormSpec();
  ASSERT_EQ(form.pages.size(), static_cast<size_t>(TWizardPage::Error) + 1);
  for (size_t i = 0; i < form.pages.size(); ++i) {
    const TPageSpec& page = form.pages[i];
    SCOPED_TRACE(ControlSpec(page.control).name);
    EXPECT_EQ(static_cast<size_t>(page.page), i);
    EXPECT_EQ(ControlSpec(page.control).kind, TControlKind::Page);
    EXPECT_EQ(ControlSpec(page.defaultButton).kind, TControlKind::Button);
    EXPECT_EQ(ControlSpec(page.defaultButton).parent, page.control);
    EXPECT_EQ(ControlSpec(page.focus).parent, page.control);
    int defaults = 0;
    std::map<char, std::string> letters;
    for (const TControlSpec& spec : form.controls) {
      if (spec.parent != page.control || spec.kind != TControlKind::Button) continue;
      if ((spec.flags & kDefault) != 0) {
        ++defaults;
        EXPECT_EQ(spec.id, page.defaultButton);
      }
      if (const char letter = Accelerator(spec.text)) {
        EXPECT_TRUE(letters.emplace(letter, spec.name).second)
            << spec.name << " and " << letters[letter];
      }
    }
    EXPECT_EQ(defaults, 1);
  }
}

TEST(MainFormDescription, MenusTimersAndTheNamedRowsAndGroups) {
  const TFormSpec& form = MainFormSpec();
  ASSERT_FALSE(form.menu.empty());
  EXPECT_EQ(form.menu.front().kind, TMenuKind::Menu);
  std::map<char, std::string> menuLetters;
  std::map<char, std::string> itemLetters;
  for (size_t i = 0; i < form.menu.size(); ++i) {
    const TMenuItemSpec& item = form.menu[i];
    SCOPED_TRACE(item.name);
    EXPECT_EQ(static_cast<size_t>(item.id), i);
    if (item.kind == TMenuKind::Menu) {
      EXPECT_TRUE(menuLetters.emplace(Accelerator(item.caption), item.name).second);
      itemLetters.clear();
    } else if (item.kind == TMenuKind::Item && !item.fileName) {
      EXPECT_NE(item.command, TCommand::None);
      const char letter = Accelerator(item.caption);
      EXPECT_NE(letter, 0);
      EXPECT_TRUE(itemLetters.emplace(letter, item.name).second) << itemLetters[letter];
    }
  }
  for (int n = 1; n <= 5; ++n) {
    const TMenuItemSpec& recent = MenuItemSpec(RecentItem(n));
    EXPECT_EQ(recent.name, "Recent" + std::to_string(n));
    EXPECT_EQ(recent.command, TCommand::OpenRecent);
    EXPECT_EQ(recent.argument, n - 1);
    EXPECT_TRUE(recent.fileName && recent.hidden);
  }
  for (size_t i = 0; i < form.timers.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(form.timers[i].id), i);
  }
  EXPECT_EQ(TimerSpec(TTimer::Timer1).intervalMs, 200);

  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(ControlSpec(PortItem(n)).name, "PortItem" + std::to_string(n));
    EXPECT_EQ(ControlSpec(PortDevice(n)).name, "PortDevice" + std::to_string(n));
    EXPECT_EQ(PortRowOf(PortItem(n)), n);
    EXPECT_EQ(PortRowOf(PortDevice(n)), n);
  }
  EXPECT_EQ(PortRowOf(TControl::Port), 0);
  EXPECT_EQ(PortRowOf(TControl::PortConfigBackBn), 0);
  for (int n = 1; n <= 3; ++n) {
    const std::string d = std::to_string(n);
    EXPECT_EQ(ControlSpec(ProgTitle(n)).name, "ProgTitle" + d);
    EXPECT_EQ(ControlSpec(ProgCur(n)).name, "ProgCur" + d);
    EXPECT_EQ(ControlSpec(ProgMax(n)).name, "ProgMax" + d);
    EXPECT_EQ(ControlSpec(ProgressBar(n)).name, "ProgressBar" + d);
  }
}

}  // namespace

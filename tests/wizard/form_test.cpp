/*
 * Checks the static main-form description that a face builds its window from: the control, page,
 * menu and timer tables, and the helpers that map row and group numbers to controls. Two local
 * helpers find a caption's accelerator letter and tell container kinds apart. Each test walks a
 * table in order and expects entry i to have id i.
 */
#include "wizard/form.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

namespace {

// The letter after '&', lower case; none for "&&" or no '&'.
char Accelerator(const std::string& caption) {
  // The loop stops one short of the end so that caption[i + 1] exists; a trailing '&' gives 0.
  // "A&&B" skips both ampersands and gives 0, while "E&xit" gives 'x'.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    // Cast to unsigned char so that a byte above 0x7F does not pass a negative value to tolower.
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
  const TFormDesc& form = MainFormDesc();
  // TControl::None is the count of controls, so there is one table entry per id.
  ASSERT_EQ(form.controls.size(), static_cast<size_t>(TControl::None));
  std::set<TControl> built;
  std::set<std::string> names;
  for (size_t i = 0; i < form.controls.size(); ++i) {
    const TControlDesc& desc = form.controls[i];
    SCOPED_TRACE(desc.name);
    EXPECT_EQ(static_cast<size_t>(desc.id), i);
    EXPECT_TRUE(names.insert(desc.name).second);
    // Only the client area and the status bar parts stand at the top, with no parent.
    if (desc.parent == TControl::None) {
      EXPECT_TRUE(desc.kind == TControlKind::Client || desc.kind == TControlKind::StatusPart);
    } else {
      // built holds the ids seen so far, so a parent that is missing here comes later in the table
      // than its child.
      ASSERT_TRUE(built.count(desc.parent)) << "parent after child";
      const TControlDesc& parent = ControlDesc(desc.parent);
      EXPECT_TRUE(IsContainer(parent.kind));
      // Pages sit exactly in page controls, and a page control holds nothing but pages.
      EXPECT_EQ(desc.kind == TControlKind::Page, parent.kind == TControlKind::PageControl);
      EXPECT_GE(desc.rect.x, 0);
      EXPECT_GE(desc.rect.y, 0);
      // Rectangles are relative to the parent, so the far edge must fit within the parent's width
      // and height.
      EXPECT_LE(desc.rect.x + desc.rect.width, parent.rect.width);
      EXPECT_LE(desc.rect.y + desc.rect.height, parent.rect.height);
    }
    // Every button except the init page's Abort button must carry a command.
    if (desc.kind == TControlKind::Button && desc.id != TControl::InitAbortButton) {
      EXPECT_NE(desc.command, TCommand::None);
    }
    // The followed control must be able to grow (fitHeightMax > 0), share the parent and start
    // above followBottom.
    if (desc.follows != TControl::None) {
      EXPECT_GT(ControlDesc(desc.follows).fitHeightMax, 0);
      EXPECT_EQ(ControlDesc(desc.follows).parent, desc.parent);
      EXPECT_GT(desc.followBottom, ControlDesc(desc.follows).rect.y);
    }
    built.insert(desc.id);
  }
  const TControlDesc& client = ControlDesc(TControl::Client);
  // The client area and the status bar together fill the form's client height.
  EXPECT_EQ(client.rect.height + form.statusBar.height, form.clientHeight);
  EXPECT_EQ(client.rect.width, form.clientWidth);
}

// Each page has one default button, on the page, that Enter presses; the focus goes to a
// control of the page; Alt and a letter names one button of a page only.
TEST(MainFormDescription, EachPageHasOneDefaultButtonAndDistinctAccelerators) {
  const TFormDesc& form = MainFormDesc();
  // One page entry for each wizard page; Error is the last page.
  ASSERT_EQ(form.pages.size(), static_cast<size_t>(TWizardPage::Error) + 1);
  for (size_t i = 0; i < form.pages.size(); ++i) {
    const TPageDesc& page = form.pages[i];
    SCOPED_TRACE(ControlDesc(page.control).name);
    EXPECT_EQ(static_cast<size_t>(page.page), i);
    EXPECT_EQ(ControlDesc(page.control).kind, TControlKind::Page);
    EXPECT_EQ(ControlDesc(page.defaultButton).kind, TControlKind::Button);
    EXPECT_EQ(ControlDesc(page.defaultButton).parent, page.control);
    EXPECT_EQ(ControlDesc(page.focus).parent, page.control);
    int defaults = 0;
    std::map<char, std::string> letters;
    for (const TControlDesc& desc : form.controls) {
      if (desc.parent != page.control || desc.kind != TControlKind::Button) continue;
      if ((desc.flags & kDefault) != 0) {
        ++defaults;
        EXPECT_EQ(desc.id, page.defaultButton);
      }
      // Only captions with an accelerator count. A repeated letter fails and names both buttons.
      if (const char letter = Accelerator(desc.text)) {
        EXPECT_TRUE(letters.emplace(letter, desc.name).second)
            << desc.name << " and " << letters[letter];
      }
    }
    EXPECT_EQ(defaults, 1);
  }
}

TEST(MainFormDescription, MenusTimersAndTheNamedRowsAndGroups) {
  const TFormDesc& form = MainFormDesc();
  ASSERT_FALSE(form.menu.empty());
  // The first entry must be a menu, since every item belongs to the menu before it.
  EXPECT_EQ(form.menu.front().kind, TMenuKind::Menu);
  std::map<char, std::string> menuLetters;
  std::map<char, std::string> itemLetters;
  for (size_t i = 0; i < form.menu.size(); ++i) {
    const TMenuItemDesc& item = form.menu[i];
    SCOPED_TRACE(item.name);
    EXPECT_EQ(static_cast<size_t>(item.id), i);
    if (item.kind == TMenuKind::Menu) {
      EXPECT_TRUE(menuLetters.emplace(Accelerator(item.caption), item.name).second);
      // Item letters need to be unique only within one menu, so the map is reset at each menu.
      itemLetters.clear();
    } else if (item.kind == TMenuKind::Item && !item.fileName) {
      EXPECT_NE(item.command, TCommand::None);
      const char letter = Accelerator(item.caption);
      EXPECT_NE(letter, 0);
      EXPECT_TRUE(itemLetters.emplace(letter, item.name).second) << itemLetters[letter];
    }
  }
  for (int n = 1; n <= 5; ++n) {
    const TMenuItemDesc& recent = MenuItemDesc(RecentItem(n));
    EXPECT_EQ(recent.name, "Recent" + std::to_string(n));
    EXPECT_EQ(recent.command, TCommand::OpenRecent);
    // The argument is the index into the recent list: Recent1 opens entry 0, the newest.
    EXPECT_EQ(recent.argument, n - 1);
    EXPECT_TRUE(recent.fileName && recent.hidden);
  }
  for (size_t i = 0; i < form.timers.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(form.timers[i].id), i);
  }
  EXPECT_EQ(TimerDesc(TTimer::Timer1).intervalMs, 200);

  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(ControlDesc(PortItem(n)).name, "PortItem" + std::to_string(n));
    EXPECT_EQ(ControlDesc(PortDevice(n)).name, "PortDevice" + std::to_string(n));
    EXPECT_EQ(PortRowOf(PortItem(n)), n);
    EXPECT_EQ(PortRowOf(PortDevice(n)), n);
  }
  // Controls outside the four rows give row 0.
  EXPECT_EQ(PortRowOf(TControl::Port), 0);
  EXPECT_EQ(PortRowOf(TControl::PortConfigBackBn), 0);
  for (int n = 1; n <= 3; ++n) {
    const std::string d = std::to_string(n);
    EXPECT_EQ(ControlDesc(ProgTitle(n)).name, "ProgTitle" + d);
    EXPECT_EQ(ControlDesc(ProgCur(n)).name, "ProgCur" + d);
    EXPECT_EQ(ControlDesc(ProgMax(n)).name, "ProgMax" + d);
    EXPECT_EQ(ControlDesc(ProgressBar(n)).name, "ProgressBar" + d);
  }
}

}  // namespace

#include "wizard/help.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dsmcc/dsmcc_failures.h"
#include "wizard/wizard.h"
#include "zmdownload/zmdownload_failures.h"

// Readable blocks in test failures.
void PrintTo(const THelpBlock& block, std::ostream* os) {
  *os << "kind " << static_cast<int>(block.kind) << " #" << block.number;
  for (const auto& cell : block.cells) {
    *os << " |";
    for (const THelpRun& run : cell) {
      *os << " [" << run.text << "]" << (run.bold ? "b" : "") << (run.italic ? "i" : "")
          << (run.code ? "c" : "") << (run.link.empty() ? "" : "->" + run.link);
    }
  }
}

namespace {

using K = THelpBlockKind;

enum TStyle { kPlain = 0, kBold = 1, kItalic = 2, kCode = 4 };

THelpRun Styled(const std::string& text, int style = kPlain, const std::string& link = {}) {
  THelpRun run;
  run.text = text;
  run.bold = (style & kBold) != 0;
  run.italic = (style & kItalic) != 0;
  run.code = (style & kCode) != 0;
  run.link = link;
  return run;
}

// A face without an HTML view draws what HelpBlocks gives: every kind of block, the styles
// and links inside them, entities and blanks as a browser shows them.
TEST(Help, TheTextIsTakenApartAsABrowserShowsIt) {
  const std::string html =
      "<h2>Title &amp; more</h2>\n"
      "<p>Kies   <b>Bladeren</b> of <b>Bestand &gt; Open</b>.\n  Zie <a href=\"#poort\">de "
      "poort</a>, <tt>.dl</tt>-bestanden en <i>dit</i>.</p>"
      "<ol><li>een</li><li>twee</li></ol>"
      "<h3>Sub</h3>"
      "<ul><li> los </li></ul>"
      "<table border=\"1\"><tr><td><tt>z2 :Time out</tt></td><td>de <b>kabel</b></td></tr></table>";
  const std::vector<THelpBlock> expected = {
      {K::Heading, 0, {{Styled("Title & more")}}},
      {K::Paragraph,
       0,
       {{Styled("Kies "), Styled("Bladeren", kBold), Styled(" of "),
         Styled("Bestand > Open", kBold), Styled(". Zie "), Styled("de poort", kPlain, "poort"),
         Styled(", "), Styled(".dl", kCode), Styled("-bestanden en "), Styled("dit", kItalic),
         Styled(".")}}},
      {K::Numbered, 1, {{Styled("een")}}},
      {K::Numbered, 2, {{Styled("twee")}}},
      {K::Subheading, 0, {{Styled("Sub")}}},
      {K::Bullet, 0, {{Styled("los")}}},
      {K::TableRow, 0, {{Styled("z2 :Time out", kCode)}, {Styled("de "), Styled("kabel", kBold)}}},
  };
  const std::vector<THelpBlock> blocks = HelpBlocks(html);
  ASSERT_EQ(blocks.size(), expected.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], expected[i]) << i;
  EXPECT_EQ(HelpPlainText(html),
            "Title & more Kies Bladeren of Bestand > Open. Zie de poort, .dl-bestanden en dit. "
            "een twee Sub los z2 :Time out de kabel");
}

// Every link of every topic leads to a topic, and the contents lead to all the others.
TEST(Help, EveryLinkLeadsToATopic) {
  std::set<std::string> fromContents;
  for (const THelpTopic& topic : HelpTopics()) {
    SCOPED_TRACE(topic.anchor);
    EXPECT_EQ(FindHelpTopic(topic.anchor), &topic);
    EXPECT_FALSE(HelpPlainText(topic.html).empty());
    for (const THelpBlock& block : HelpBlocks(topic.html)) {
      for (const auto& cell : block.cells) {
        for (const THelpRun& run : cell) {
          if (run.link.empty()) continue;
          EXPECT_NE(FindHelpTopic(run.link), nullptr) << run.link;
          if (topic.anchor == kHelpContentsTopic) fromContents.insert(run.link);
        }
      }
    }
  }
  EXPECT_EQ(fromContents.size() + 1, HelpTopics().size());
  EXPECT_NE(FindHelpTopic(kHelpHowToUseTopic), nullptr);
  EXPECT_EQ(FindHelpTopic("nergens"), nullptr);
}

std::vector<std::string> Found(const std::string& key) {
  std::vector<std::string> titles;
  for (const THelpTopic& topic : HelpTopics()) {
    if (HelpTopicMatches(topic, key)) titles.push_back(topic.title);
  }
  return titles;
}

// The search looks through titles, key words and the text as it reads, letter case aside;
// the blanks around a key pasted from the error page don't count.
TEST(Help, TheSearchFindsTheTopicsThatHoldTheKey) {
  const struct {
    const char* key;
    std::vector<std::string> titles;
  } cases[] = {
      {"  BREEK AF MET ", {"Problemen oplossen"}},
      {"bladeren of kies bestand > open", {"Een image downloaden"}},
      {"\tz2 :Time out\n", {"Foutmeldingen en hun codes"}},
      {"overzicht", {"Inhoud"}},
      {"xyzzy", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.key), c.titles) << c.key;
  EXPECT_EQ(Found("brevant.log"), (std::vector<std::string>{"Het logboek"}));
  EXPECT_EQ(HelpTopicsFound("brevant.log"), (std::vector<std::size_t>{5}));
  EXPECT_EQ(Found("   ").size(), HelpTopics().size());
}

// Every text the error page can show is found, as it stands, in a topic that says what to
// do; the port's own reasons are each platform's.
TEST(Help, EveryErrorTextIsFoundInATopic) {
  std::vector<std::string> texts = {
      "Open COM1: failed!",
      "Open COM3: failed!",  // the topics name COM1; any port's number finds them
      "Can't open selected device.",
      "Can't open com12: device.",
      "no serial device stands for this port name",
      "in use by another program",
      "not a serial device",
      "line settings refused",
      "the device has gone",
      kAbortedText,
      kUnsupportedSuffixText,
#ifdef _WIN32
      "not present",
#else
      "Permission denied",
      "Input/output error",
#endif
  };
  for (int32_t code : {80, 81, 82, 83, 88, 89, 272, 273, 274, 275}) {
    texts.push_back(DsmccFailure(code).text);
  }
  for (int32_t code : {0, 2, 5}) texts.push_back(ZdlFailure(code).text);
  for (const std::string& text : texts) {
    const std::size_t found = Found(text).size();
    EXPECT_GT(found, 0u) << text;
    EXPECT_LT(found, HelpTopics().size()) << text;
  }
}

}  // namespace

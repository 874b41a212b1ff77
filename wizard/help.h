#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The program's own help, for every face: the topics with their text, the search over them,
// and the text taken apart for a face that draws it without an HTML view.

struct THelpTopic {
  std::string anchor;    // what links lead to it by ("#poort")
  std::string title;     // its line in the list of topics
  std::string keywords;  // extra words the search finds it by
  std::string html;      // headings, paragraphs, lists, tables, b/i/tt and links to "#anchor"
};

std::span<const THelpTopic> HelpTopics();
// Null when no topic has that anchor.
const THelpTopic* FindHelpTopic(std::string_view anchor);

// What the Help menu's entries show first.
inline constexpr const char* kHelpContentsTopic = "inhoud";
inline constexpr const char* kHelpHowToUseTopic = "help";

// The help window's own texts and size, in the form's pixels.
struct THelpWindowDesc {
  const char* name;
  const char* caption;
  int clientWidth;
  int clientHeight;
  const char* searchCue;  // shown in the empty search field
};
const THelpWindowDesc& HelpWindowDesc();

// The topic's words as a reader sees them: no tags, entities decoded, blanks collapsed.
std::string HelpPlainText(std::string_view html);

// Whether the search field's `key` finds the topic: its title, key words or text hold it,
// letter case aside, and any COM port's number for any other (an error text names the port
// the user chose, the topics name COM1). An empty key finds every topic.
bool HelpTopicMatches(const THelpTopic& topic, std::string_view key);
// The topics the key finds, by their place in HelpTopics(). When the key finds one topic
// only, the help shows it.
std::vector<std::size_t> HelpTopicsFound(std::string_view key);

// A stretch of text in one style.
struct THelpRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool code = false;  // fixed pitch
  std::string link;   // the anchor a click leads to; empty for plain text

  bool operator==(const THelpRun&) const = default;
};

enum class THelpBlockKind { Heading, Subheading, Paragraph, Bullet, Numbered, TableRow };

// A paragraph, heading or list item (one cell), or a table row (a cell per column).
struct THelpBlock {
  THelpBlockKind kind = THelpBlockKind::Paragraph;
  int number = 0;  // a Numbered item's number, from 1
  std::vector<std::vector<THelpRun>> cells;

  bool operator==(const THelpBlock&) const = default;
};

// The topic's text as blocks of runs, in reading order.
std::vector<THelpBlock> HelpBlocks(std::string_view html);

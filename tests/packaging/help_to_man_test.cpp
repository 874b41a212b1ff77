// The manual page writer: what a help text becomes, and that none of it is lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/packaging/package_support.h"

namespace {

namespace fs = std::filesystem;

TFinished WritePage(const std::string& program, const std::string& out) {
  return RunToEnd({"/bin/sh", BREVANT_HELP_TO_MAN, program, "a summary of it", out});
}

// A stand-in program that prints `help` for --help and `version` for --version.
std::string FakeProgram(const TTempDir& dir, const std::string& name, const std::string& help,
                        const std::string& version) {
  const std::string path = dir.File(name);
  EXPECT_TRUE(WriteExecutable(path, "#!/bin/sh\nif [ \"$1\" = --version ]; then\ncat <<'END'\n" +
                                        version + "END\nelse\ncat <<'END'\n" + help + "END\nfi\n"));
  return path;
}

// Every line of the help text, as a reader sees it in the rendered page. The synopsis drops
// "usage:" and a section's first line its name, which becomes the heading.
void ExpectEveryLineRendered(const std::string& help, const std::string& page) {
  const TFinished rendered = RenderManPage(page);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "") << "groff warns about the page";
  const std::string shown = Collapsed(rendered.out);
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    line = std::regex_replace(line, std::regex("^\\s*(usage|or): "), "");
    line = std::regex_replace(line, std::regex("^[A-Z][a-z]*( [a-z]+)?( [a-z]+)?:( |$)"), "");
    const std::string want = Collapsed(line);
    if (want.empty()) continue;
    EXPECT_NE(shown.find(want), std::string::npos) << "not in the page: " << want << "\n"
                                                   << rendered.out;
  }
}

// The lines that open the page's option items.
std::vector<std::string> ItemTags(const std::string& roff) {
  std::vector<std::string> tags;
  std::istringstream lines(roff);
  std::string line;
  bool next = false;
  while (std::getline(lines, line)) {
    if (next) tags.push_back(line);
    next = line == ".TP";
  }
  return tags;
}

TEST(HelpToMan, TheCliPageHoldsAllOfItsHelp) {
  const std::string page = BuildDir() + "/packaging/brevant-cli.1";
  const TFinished help = RunToEnd({BuildTool("brevant-cli"), "--help"});
  const TFinished version = RunToEnd({BuildTool("brevant-cli"), "--version"});
  ASSERT_EQ(help.status, 0);
  ASSERT_EQ(version.status, 0);
  const std::string roff = ReadText(page);
  ASSERT_FALSE(roff.empty()) << page;

  EXPECT_EQ(roff.rfind(".TH BREVANT-CLI 1 \"\" \"" + version.out.substr(0, version.out.find('\n')) +
                           "\" \"User Commands\"\n",
                       0),
            0u)
      << roff;
  // Both usage lines make the synopsis, each led by the program's name.
  EXPECT_NE(roff.find(".SH SYNOPSIS\n.B brevant-cli\n[\\fB\\-p\\fR \\fIN\\fR | \\fB\\-d\\fR "
                      "\\fIPATH\\fR]... "),
            std::string::npos)
      << roff;
  EXPECT_NE(roff.find(".br\n.B brevant-cli\n\\fB\\-\\-info\\fR [\\fB\\-\\-json\\fR] "
                      "\\fIIMAGE\\fR\n.SH DESCRIPTION\n"),
            std::string::npos)
      << roff;
  // Each option of the help is an item of its own, set as an option.
  const std::vector<std::string> tags = ItemTags(roff);
  std::istringstream lines(help.out);
  std::string line;
  int options = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("^\\s+(-[-A-Za-z0-9]+)"))) continue;
    ++options;
    const std::string set =
        "\\fB" + std::regex_replace(m[1].str(), std::regex("-"), "\\-") + "\\fR";
    EXPECT_TRUE(std::any_of(tags.begin(), tags.end(),
                            [&](const std::string& tag) { return tag.rfind(set, 0) == 0; }))
        << "no item for " << m[1] << " in\n"
        << roff;
  }
  EXPECT_GE(options, 5) << help.out;
  ExpectEveryLineRendered(help.out, page);
}

TEST(HelpToMan, EachShapeOfAHelpTextHasItsPlace) {
  TTempDir dir;
  const std::string help =
      "usage: tool [-o FILE] IMAGE\n"
      "   or: tool --list\n"
      "       tool --help | --version\n"
      "\n"
      "Does things to IMAGE.\n"
      ".dl images go first; a path like C:\\images stays as it is.\n"
      "\n"
      "  For example:\n"
      "    tool -o out.txt image.dl\n"
      "\n"
      "Output options:\n"
      "  -o FILE       write to FILE\n"
      "                instead of standard output\n"
      "  --a-very-long-option-name\n"
      "                its text on the next line\n"
      "\n"
      "Exit status: 0 done; 1 not done.\n";
  const std::string program = FakeProgram(dir, "tool", help, "tool 7.1\n");
  const std::string page = dir.File("tool.1");
  const TFinished r = WritePage(program, page);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string roff = ReadText(page);

  // The sections in their order, the option group under its own name.
  std::size_t at = 0;
  for (const char* part :
       {".TH TOOL 1 \"\" \"tool 7.1\"", ".SH NAME\ntool \\- a summary of it\n",
        ".SH SYNOPSIS\n.B tool\n[\\fB\\-o\\fR \\fIFILE\\fR] \\fIIMAGE\\fR\n.br\n.B tool\n"
        "\\fB\\-\\-list\\fR\n.br\n.B tool\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n",
        ".SH DESCRIPTION\nDoes things to IMAGE.\n\\&.dl images go first; a path like "
        "C:\\eimages stays as it is.\n",
        ".RS\n.nf\nFor example:\ntool \\-o out.txt image.dl\n.fi\n.RE\n",
        ".SH OPTIONS\n.SS \"Output options\"\n.TP\n\\fB\\-o\\fR \\fIFILE\\fR\nwrite to FILE\n"
        "instead of standard output\n",
        ".TP\n\\fB\\-\\-a\\-very\\-long\\-option\\-name\\fR\nits text on the next line\n",
        ".SH EXIT STATUS\n0 done; 1 not done.\n"}) {
    const std::size_t found = roff.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order:\n" << part << "\nin\n" << roff;
    at = found + 1;
  }
  ExpectEveryLineRendered(help, page);
}

TEST(HelpToMan, AProgramWithoutHelpLeavesNoPage) {
  TTempDir dir;
  const std::string program = dir.File("broken");
  ASSERT_TRUE(WriteExecutable(program, "#!/bin/sh\nexit 3\n"));
  const std::string page = dir.File("broken.1");
  const TFinished r = WritePage(program, page);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err, "");
  // Neither the page nor a half-written one: the build must fail rather than install it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

}  // namespace

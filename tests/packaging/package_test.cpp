// The Debian package as a machine gets it: built from this build by CPack, unpacked with
// dpkg -x into a directory of its own (the system's /usr is never touched) and run from there.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "tests/packaging/package_support.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

namespace fs = std::filesystem;

// The icon sizes the window build installs: each gives one expected file under share/icons/hicolor
// and one PNG whose header must carry that size.
const std::vector<int> kIconSizes = {16, 32, 48, 64, 128, 256};

// The package is built with CPack and unpacked once for the whole suite into a temporary tree. The
// static members s_Dir, s_Deb and s_Error are filled by SetUpTestSuite and read by every case; a
// setup failure is stored as text and reported by SetUp in each case.
class InstalledPackage : public ::testing::Test {
 protected:
  // Building the package is most of the time, so all cases share one.
  static void SetUpTestSuite() {
    // Held by pointer so it outlives every case; TearDownTestSuite deletes it.
    s_Dir = new TTempDir;
    const std::string out = s_Dir->File("out");
    // The install step that CPack runs writes its list of files into the build directory;
    // whatever list an install of the user's left there is put back.
    const std::string manifest = BuildDir() + "/install_manifest.txt";
    // The manifest's content is read before CPack overwrites it, so it can be restored afterwards.
    const bool hadManifest = fs::exists(manifest);
    const std::string usersManifest = hadManifest ? ReadText(manifest) : "";
    const TFinished cpack = RunToEnd(
        {BREVANT_CPACK, "--config", BuildDir() + "/CPackConfig.cmake", "-G", "DEB", "-B", out},
        150000);
    // Restored, or removed when there was none, whether or not CPack succeeded.
    if (hadManifest) {
      std::ofstream(manifest, std::ios::binary) << usersManifest;
    } else {
      std::error_code ec;
      fs::remove(manifest, ec);
    }
    // Status -1 here means CPack did not start or did not end within the 150 s given to RunToEnd.
    if (cpack.status != 0) {
      s_Error = "cpack failed (" + std::to_string(cpack.status) + "):\n" + cpack.out + cpack.err;
      return;
    }
    // Exactly one .deb is expected; a second one is recorded as an error, and s_Deb ends up as the
    // last one found.
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() == ".deb") {
        if (!s_Deb.empty())
          s_Error = "more than one package: " + s_Deb + ", " + entry.path().string();
        s_Deb = entry.path().string();
      }
    }
    if (s_Deb.empty()) {
      s_Error = "cpack made no .deb:\n" + cpack.out;
      return;
    }
    // dpkg -x only extracts the files into Root(); nothing is installed on the system.
    const TFinished unpack = RunToEnd({"dpkg", "-x", s_Deb, Root()});
    if (unpack.status != 0) s_Error = "dpkg -x failed:\n" + unpack.err;
  }
  static void TearDownTestSuite() {
    delete s_Dir;
    s_Dir = nullptr;
  }
  // Every case stops here when the suite's setup left an error.
  void SetUp() override { ASSERT_EQ(s_Error, "") << "the package could not be made"; }

  static std::string Root() { return s_Dir->File("root"); }
  // For example, "bin/brevant-cli" becomes <temp dir>/root/usr/bin/brevant-cli.
  static std::string Installed(const std::string& path) { return Root() + "/usr/" + path; }

  // The control file's fields.
  static std::map<std::string, std::string> Control() {
    // Each field costs one dpkg-deb call; a field that is missing or fails is left out, so reading
    // it with [] gives an empty string.
    std::map<std::string, std::string> fields;
    for (const char* name : {"Package", "Version", "Architecture", "Maintainer", "Section",
                             "Description", "Depends"}) {
      const TFinished f = RunToEnd({"dpkg-deb", "-f", s_Deb, name});
      // Only the first line is kept, so a multi-line Description compares as its synopsis.
      if (f.status == 0) fields[name] = f.out.substr(0, f.out.find('\n'));
    }
    return fields;
  }

  static TTempDir* s_Dir;
  static std::string s_Deb, s_Error;
};

TTempDir* InstalledPackage::s_Dir = nullptr;
std::string InstalledPackage::s_Deb, InstalledPackage::s_Error;

struct TDependency {
  std::string name, relation, version;  // relation and version empty when unversioned
};

// "a (>= 1), b | c" as its alternatives, one list per entry.
std::vector<std::vector<TDependency>> ParseDepends(const std::string& depends) {
  // For "libc6 (>= 2.34), a | b" this gives [[{libc6, ">=", "2.34"}], [{a}, {b}]]; an empty string
  // gives no entries.
  std::vector<std::vector<TDependency>> entries;
  std::istringstream items(depends);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::vector<TDependency> alternatives;
    std::istringstream choices(item);
    std::string choice;
    while (std::getline(choices, choice, '|')) {
      std::istringstream words(choice);
      TDependency d;
      words >> d.name;
      // For example, "python3:any" becomes "python3".
      d.name = d.name.substr(0, d.name.find(':'));  // an architecture qualifier
      std::string relation, version;
      // The operator and version must be separate words: "(>=" loses its parenthesis, "2.34)"
      // loses its closing one.
      if (words >> relation >> version) {
        d.relation = relation.substr(1);
        d.version = version.substr(0, version.find(')'));
      }
      alternatives.push_back(d);
    }
    entries.push_back(alternatives);
  }
  return entries;
}

// The installed version of a package satisfies the dependency.
bool SatisfiedHere(const TDependency& d) {
  // For an installed package the output looks like "installed 2.36-9".
  const TFinished q =
      RunToEnd({"dpkg-query", "-W", "-f", "${db:Status-Status} ${Version}", d.name});
  // Packages that are unknown or not fully installed count as unsatisfied.
  if (q.status != 0 || q.out.rfind("installed ", 0) != 0) return false;
  if (d.relation.empty()) return true;
  // 10 is the length of "installed ", so only the version is left.
  const std::string installed = q.out.substr(10, q.out.find('\n') - 10);
  // dpkg --compare-versions exits 0 exactly when the relation holds.
  return RunToEnd({"dpkg", "--compare-versions", installed, d.relation, d.version}).status == 0;
}

TEST_F(InstalledPackage, ControlFileDeclaresWhatTheProgramsNeed) {
  auto control = Control();
  EXPECT_EQ(control["Package"], "brevant");
  EXPECT_EQ(control["Version"], BREVANT_VERSION);
  // Collapsed drops the trailing newline of dpkg's output.
  EXPECT_EQ(control["Architecture"], Collapsed(RunToEnd({"dpkg", "--print-architecture"}).out));
  EXPECT_NE(control["Maintainer"].find('@'), std::string::npos) << control["Maintainer"];
  EXPECT_NE(control["Section"], "");
  EXPECT_NE(control["Description"], "");

  const auto depends = ParseDepends(control["Depends"]);
  std::set<std::string> names;
  // Each entry passes if any one of its alternatives is satisfied. Every alternative's name is
  // collected, so a required library also counts when it appears only as an alternative.
  for (const auto& alternatives : depends) {
    for (const auto& d : alternatives) names.insert(d.name);
    // The package would install on the machine that built it.
    EXPECT_TRUE(std::any_of(alternatives.begin(), alternatives.end(), SatisfiedHere))
        << alternatives[0].name << " is not installed in a version the package asks for";
  }
  std::vector<std::string> needed = {"libc6", "libstdc++6", "libqt6core6"};
  if (BREVANT_WITH_WINDOW) {
    // The window's libraries, and a platform plugin, which no program links.
    for (const char* name : {"libqt6gui6", "libqt6widgets6", "qt6-qpa-plugins"}) {
      needed.push_back(name);
    }
  }
  // This only checks that each library is named somewhere in Depends; the versions were checked
  // above.
  for (const auto& name : needed) {
    EXPECT_TRUE(names.count(name)) << name << " missing from Depends: " << control["Depends"];
  }
}

TEST_F(InstalledPackage, FilesLandWhereTheSystemLooksForThem) {
  std::set<std::string> want = {"bin/brevant-cli",
                                "bin/brevant-box-emulator",
                                "share/man/man1/brevant-cli.1.gz",
                                "share/man/man1/brevant-box-emulator.1.gz",
                                "share/doc/brevant/copyright",
                                "share/doc/brevant/changelog.gz"};
  if (BREVANT_WITH_WINDOW) {
    want.insert("bin/brevant");
    want.insert("share/man/man1/brevant.1.gz");
    want.insert("share/applications/brevant.desktop");
    for (int size : kIconSizes) {
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      want.insert("share/icons/hicolor/" + dim + "/apps/brevant.png");
    }
  }
  // Exactly these: no program under its build name, nothing of the build besides.
  std::set<std::string> got;
  // Only files are compared, not directories, and they are taken relative to usr; a file placed
  // outside usr would appear with a "../" prefix and make the sets differ.
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    if (!entry.is_directory()) got.insert(fs::relative(entry.path(), Root() + "/usr").string());
  }
  EXPECT_EQ(got, want);

  for (const std::string program : {"brevant-cli", "brevant-box-emulator", "brevant"}) {
    const std::string path = Installed("bin/" + program);
    // brevant exists only in the window build; the file list above has already checked which
    // programs must be present.
    if (!fs::exists(path)) continue;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
    // Stripped: the package carries no debugging information.
    const TFinished sections = RunToEnd({"readelf", "-S", "-W", path});
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << program << " is not stripped";
  }
}

TEST_F(InstalledPackage, CliSaysThePackagesVersion) {
  const TFinished r = RunToEnd({Installed("bin/brevant-cli"), "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, including the single newline at the end.
  EXPECT_EQ(r.out, std::string("brevant-cli ") + BREVANT_VERSION + "\n");
}

// The installed box emulator plays the box and the installed brevant-cli loads it, once for
// each method, the way the README's download without a box runs them.
TEST_F(InstalledPackage, BoxEmulatorAndCliDownloadAnImage) {
  const std::string dl = s_Dir->File("image.dl");
  ASSERT_TRUE(WriteFileBytes(dl, BuildDlImage(DlImageWithModules({3000, 0, 1200}))));
  const std::string bin = s_Dir->File("image.bin");
  {
    std::vector<uint8_t> bytes(150000);
    uint32_t x = 12345;
    // A fixed linear congruential sequence started at 12345 gives the same 150000 bytes on every
    // run; each byte is taken from bits 16 to 23.
    for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    ASSERT_TRUE(WriteFileBytes(bin, bytes));
  }
  struct {
    const char* role;
    std::string image;
    std::string verdict;
  } cases[] = {
      {"dl", dl, "dl box: all 3 modules matched"},
      {"bin", bin, "BIN OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    TSubprocess box;
    ASSERT_TRUE(box.Start({Installed("bin/brevant-box-emulator"), c.role, c.image}));
    // The emulator announces its pseudo-terminal on a line starting with "PTY "; substr(4) removes
    // that prefix.
    const auto pty = box.WaitForLine("PTY ", 10000);
    ASSERT_TRUE(pty) << box.Stdout() << box.Stderr();
    TSubprocess cli;
    ASSERT_TRUE(
        cli.Start({Installed("bin/brevant-cli"), "-d", pty->substr(4), c.image},
                  {"HOME=" + s_Dir->File("home"), "XDG_CONFIG_HOME=" + s_Dir->File("config")}));
    EXPECT_EQ(cli.Wait(60000), 0) << cli.Stdout() << cli.Stderr();
    auto boxStatus = box.Wait(10000);
    // A box that has not ended within 10 s is sent SIGTERM so it does not outlive the case;
    // boxStatus stays empty, so the next expectation fails.
    if (!boxStatus) box.Signal(SIGTERM);
    EXPECT_EQ(boxStatus, 0) << box.Stdout() << box.Stderr();
    const std::string said = box.Stdout() + box.Stderr();
    EXPECT_NE(said.find(c.verdict), std::string::npos) << said;
  }
}

TEST_F(InstalledPackage, DesktopEntryStartsTheWindowWithItsIcon) {
  if (!BREVANT_WITH_WINDOW) GTEST_SKIP() << "built without the window";
  const std::string entry = Installed("share/applications/brevant.desktop");
  const TFinished valid = RunToEnd({"desktop-file-validate", entry});
  EXPECT_EQ(valid.status, 0) << "desktop-file-validate (desktop-file-utils) missing or failed";
  EXPECT_EQ(valid.out + valid.err, "");

  std::map<std::string, std::string> keys;
  std::istringstream lines(ReadText(entry));
  std::string line;
  // Lines without '=' (such as the group header) are skipped, and a key that appears again
  // overwrites the earlier value.
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(keys["Name"], "Brevant Server");
  EXPECT_EQ(keys["Exec"], "brevant %f");
  // The program named before the first space of Exec must be installed.
  EXPECT_TRUE(fs::exists(Installed("bin/" + keys["Exec"].substr(0, keys["Exec"].find(' ')))));
  ASSERT_NE(keys["Icon"], "");
  for (int size : kIconSizes) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const std::string png =
        ReadText(Installed("share/icons/hicolor/" + dim + "/apps/" + keys["Icon"] + ".png"));
    // A PNG whose header (IHDR, the first chunk) gives the size of its folder.
    ASSERT_GE(png.size(), 24u) << dim;
    // After the 8-byte signature comes the first chunk: a 4-byte length, its type at offset 12,
    // then the width at offset 16 and the height at offset 20.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << dim;
    // Reads a big-endian 32-bit number: the bytes 00 00 01 00 give 256.
    auto at = [&](std::size_t i) {
      return static_cast<int>(static_cast<uint8_t>(png[i])) << 24 |
             static_cast<int>(static_cast<uint8_t>(png[i + 1])) << 16 |
             static_cast<int>(static_cast<uint8_t>(png[i + 2])) << 8 |
             static_cast<int>(static_cast<uint8_t>(png[i + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR") << dim;
    EXPECT_EQ(at(16), size) << dim;
    EXPECT_EQ(at(20), size) << dim;
  }
}

// Every installed program has its page, and each page is that program's own help: made
// again from the installed program under its installed name, it comes out the same.
TEST_F(InstalledPackage, EachProgramsManPageIsItsInstalledHelp) {
  std::vector<std::string> programs = {"brevant-cli", "brevant-box-emulator"};
  if (BREVANT_WITH_WINDOW) programs.push_back("brevant");
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const std::string page = s_Dir->File(program + ".1");
    // The paths are passed to sh as $1 and $2 ("sh" fills $0), so they are never spliced into the
    // command text.
    const TFinished unpacked =
        RunToEnd({"sh", "-c", "gzip -dc \"$1\" > \"$2\"", "sh",
                  Installed("share/man/man1/" + program + ".1.gz"), page});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const TFinished rendered = RenderManPage(page);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "");
    // The rendered page must show the program's name followed by the build's version.
    EXPECT_NE(rendered.out.find(program + " " + BREVANT_VERSION), std::string::npos)
        << rendered.out;
    const std::string roff = ReadText(page);
    const std::string name = ".SH NAME\n" + program + " \\- ";
    const auto at = roff.find(name);
    ASSERT_NE(at, std::string::npos) << roff;
    // From ".SH NAME\nbrevant-cli \\- X\n" this takes X, which is passed back to the page writer
    // as the summary.
    const std::string summary =
        roff.substr(at + name.size(), roff.find('\n', at + name.size()) - at - name.size());
    const std::string again = s_Dir->File(program + ".again.1");
    const TFinished made =
        RunToEnd({"/bin/sh", BREVANT_HELP_TO_MAN, Installed("bin/" + program), summary, again});
    ASSERT_EQ(made.status, 0) << made.err;
    // Written again from the installed program, the page must come out byte for byte the same as
    // the one in the package.
    EXPECT_EQ(roff, ReadText(again));
  }
}

#if BREVANT_HAS_LINTIAN
// Debian's own checker accepts the package: no errors and no warnings.
TEST_F(InstalledPackage, LintianFindsNoErrorsAndNoWarnings) {
  // lintian is given up to 120 s, and --fail-on makes both errors and warnings affect its exit
  // status.
  const TFinished lintian = RunToEnd({BREVANT_LINTIAN, "--fail-on", "error,warning", s_Deb}, 120000);
  std::string findings;
  std::istringstream lines(lintian.out);
  for (std::string line; std::getline(lines, line);) {
    // Lines tagged E: or W: are collected so that a failure shows the findings themselves; the
    // exit status is checked separately.
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings += line + "\n";
  }
  EXPECT_EQ(findings, "");
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
}
#endif

}  // namespace

/*
 * Checks imageOpen, which reads a ".dl" file into a TFileSnapshot and fills a TDlImage_t with the
 * header fields and one record per module, each record's moduleData pointing into the snapshot's
 * bytes rather than into a copy. The test images come from the emulator's writer (BuildDlImage,
 * and BuildBrokenDlImage for files that break one rule) or from the dlimage command, and the
 * decoded fields are compared with the plan that built them. A refused file is checked three ways:
 * by its result code, by the snapshot being left empty, and by the reason the recording session
 * logged.
 */
#include "dsmcc/dl_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/file_snapshot.h"
#include "tests/dsmcc/dsmcc_test_support.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

// The fixture reuses one snapshot and one image for every open in a test, so each imageOpen call
// replaces what the previous one decoded.
class DlImage : public ::testing::Test {
 protected:
  // Writing again under the same name overwrites the earlier file, which lets a loop reuse a
  // single path for every row.
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "image.dl") {
    const std::string path = tmp.File(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }
  // rfind(prefix, 0) == 0 is a starts-with test, so a logged reason only has to begin with the
  // expected text.
  bool LoggedStartingWith(const std::string& prefix) {
    for (const std::string& line : session.Lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  TTempDir tmp;
  TRecordingSession session;
  TFileSnapshot snapshot;
  TDlImage_t image;
};

TEST_F(DlImage, DecodesHeaderRecordsAndPointsIntoTheMappedChunks) {
  TDlImagePlan plan = DlImageWithModules({250, 0, 120});
  plan.name = "IMG01";
  plan.modules[1].text = "five!";  // a 43-byte record: the next starts right after its text
  plan.modules[2].transferFlag = 1;
  plan.modules[2].transferSize = 100;
  plan.modules[2].data = Pattern(120, 3);  // the chunk holds more than is sent
  plan.modules[2].infoLong1 = 0xA1A2A3A4;
  const std::vector<uint8_t> bytes = BuildDlImage(plan);
  // This is an ASSERT because every later check reads fields of the decoded image.
  ASSERT_EQ(imageOpen(image, snapshot, Write(bytes)), ImageOk);

  EXPECT_EQ(image.idValue, plan.idValue);
  EXPECT_EQ(image.idWord1, plan.idWord1);
  EXPECT_EQ(image.idWord4, plan.idWord4);
  EXPECT_EQ(image.nameLength, 5);
  EXPECT_EQ(std::string(image.imageName, 5), "IMG01");
  ASSERT_EQ(image.moduleCount, 3);
  for (int i = 0; i < 3; ++i) {
    const TDlModule_t& m = image.modules[i];
    EXPECT_EQ(m.moduleId, i);
    EXPECT_EQ(m.moduleSize, plan.modules[i].moduleSize);
    EXPECT_EQ(m.moduleVersion, plan.modules[i].moduleVersion);
    EXPECT_EQ(m.attrWord, plan.modules[i].attrWord);
    EXPECT_EQ(m.infoWord, plan.modules[i].infoWord);
    EXPECT_EQ(m.infoLong3, plan.modules[i].infoLong3);
    ASSERT_NE(m.moduleData, nullptr);
    // This shows that moduleData points at or past the start of the snapshot's own bytes.
    EXPECT_GE(m.moduleData, snapshot.Data());
    const std::vector<uint8_t> expected = DlModuleBytes(plan, i);
    // The send size is 250, 0 and 100 here: module 2 has its transfer flag set and sends only its
    // transferSize of 100 bytes out of a 120-byte chunk.
    ASSERT_EQ(ModuleSendSize(m), expected.size()) << i;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m.moduleData)) << i;
  }
  EXPECT_EQ(image.modules[2].transferFlag, 1);
  EXPECT_EQ(image.modules[2].transferSize, 100u);
  EXPECT_EQ(image.modules[2].moduleSize, 120u);  // still what the module list announces
  EXPECT_EQ(image.modules[2].infoLong1, 0xA1A2A3A4u);
  EXPECT_TRUE(session.Logged("size: 0l"));
}

TEST_F(DlImage, EdgesOfTheFormat) {
  // No name and no modules: the module count follows the name length directly.
  TDlImagePlan empty;
  // With an empty name, the next field read after the name length is the module count, which is 0.
  empty.name = "";
  ASSERT_EQ(imageOpen(image, snapshot, Write(BuildDlImage(empty))), ImageOk);
  EXPECT_EQ(image.nameLength, 0);
  EXPECT_EQ(image.moduleCount, 0);

  // A mapLength that covers exactly the bytes used maps only those.
  TDlImagePlan exact = DlImageWithModules({10});
  // Bytes 0 and 1 are cleared and bytes 2 and 3 take the high and low byte of used, so the first
  // four bytes hold used. The 100 0xAA bytes appended after them lie past that length, and the log
  // must show that only used bytes were mapped.
  std::vector<uint8_t> bytes = BuildDlImage(exact);
  const uint32_t used = static_cast<uint32_t>(bytes.size());
  bytes[0] = 0;
  bytes[1] = 0;
  bytes[2] = static_cast<uint8_t>(used >> 8);
  bytes[3] = static_cast<uint8_t>(used);
  bytes.insert(bytes.end(), 100, 0xAA);
  ASSERT_EQ(imageOpen(image, snapshot, Write(bytes)), ImageOk);
  EXPECT_TRUE(session.Logged("size: " + std::to_string(used) + "l"));
  // One byte less and the last chunk lies beyond the image, though the file holds it.
  bytes[3] = static_cast<uint8_t>(used - 1);
  EXPECT_EQ(imageOpen(image, snapshot, Write(bytes)), ImageChunkOutside);

  // The largest table and the longest name are still accepted.
  TDlImagePlan largest = DlImageWithModules(std::vector<uint32_t>(30, 3));
  largest.name.assign(255, 'n');
  ASSERT_EQ(imageOpen(image, snapshot, Write(BuildDlImage(largest))), ImageOk);
  EXPECT_EQ(image.moduleCount, 30);
  EXPECT_EQ(image.modules[29].moduleId, 29);
}

// One row per invariant: a file that breaks it is refused, released, and the log says why.
TEST_F(DlImage, RefusesFilesThatBreakAnInvariant) {
  // Each row breaks one rule in this three-module base of 300, 40 and 7 bytes, so the refusal can
  // be pinned to that rule.
  const TDlImagePlan base = DlImageWithModules({300, 40, 7});
  struct {
    TDlBreak how;
    TImageResult result;
    const char* logged;
  } cases[] = {
      {TDlBreak::ShortFile, ImageTooShort, "imageOpen: "},
      {TDlBreak::HeaderCut, ImageHeaderOutside, "imageOpen: the header needs 26 bytes"},
      {TDlBreak::NameBeyondFile, ImageHeaderOutside, "imageOpen: the image name and module count"},
      {TDlBreak::NameTooLong, ImageNameTooLong, "imageOpen: nameLength 256 is above 255"},
      {TDlBreak::MapLengthBeyondFile, ImageCannotMap, "imageOpen: the file holds"},
      {TDlBreak::TooManyModules, ImageTooManyModules, "imageOpen: moduleCount 31 is above 30"},
      {TDlBreak::ModulesOutOfOrder, ImageModuleOrder,
       "imageOpen: the record at position 0 has moduleId 1"},
      {TDlBreak::RecordBeyondMap, ImageRecordOutside, "imageOpen: the record of module 1"},
      {TDlBreak::ChunkBeyondFile, ImageChunkOutside, "imageOpen: the 8 data bytes of module 2"},
      {TDlBreak::ChunkShorterThanTransfer, ImageSendBeyondChunk,
       "imageOpen: module 0 sends 301 bytes, its chunk holds 300"},
  };
  // A snapshot size of 0 after each refusal shows the file was released whichever check failed.
  for (const auto& c : cases) {
    const std::string path = Write(BuildBrokenDlImage(base, c.how), "broken.dl");
    EXPECT_EQ(imageOpen(image, snapshot, path), c.result) << c.logged;
    EXPECT_EQ(snapshot.Size(), 0u) << c.logged;
    EXPECT_TRUE(LoggedStartingWith(c.logged)) << c.logged;
  }
  // A file that does not exist is refused with ImageCannotOpen, and the log names its path.
  EXPECT_EQ(imageOpen(image, snapshot, tmp.File("missing.dl")), ImageCannotOpen);
  EXPECT_TRUE(LoggedStartingWith("imageOpen: cannot read " + tmp.File("missing.dl")));
}

// A chunk whose length field alone reaches past the end is caught before its data are used,
// wherever the cut falls.
TEST_F(DlImage, EveryTruncationOfASoundImageIsRefused) {
  const TDlImagePlan plan = DlImageWithModules({20, 0, 9});
  const std::vector<uint8_t> whole = BuildDlImage(plan);
  // Every prefix from 4 bytes up to one byte short of the whole image is tried, and none may be
  // accepted.
  for (std::size_t cut = 4; cut < whole.size(); ++cut) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
    EXPECT_NE(imageOpen(image, snapshot, Write(bytes, "cut.dl")), ImageOk) << cut;
  }
}

}  // namespace

namespace {

// The dlimage command writes what its options ask for, and refuses options it cannot apply.
TEST_F(DlImage, DlimageCommandWritesSoundAndBrokenImages) {
  // Module 2 gets a transfer of 100 out of its 120 bytes, module 1 gets version 0x0307, and the
  // image is named X1; the checks below read each of these back through imageOpen.
  const std::string sound = tmp.File("sound.dl");
  TSubprocess write;
  ASSERT_TRUE(write.Start({BuildTool("dlimage"), "--modules", "250,0,120", "--transfer", "2:100",
                           "--version", "1:0x0307", "--name", "X1", sound}));
  ASSERT_EQ(write.Wait(10000), 0) << write.Stderr();
  ASSERT_EQ(imageOpen(image, snapshot, sound), ImageOk);
  EXPECT_EQ(std::string(image.imageName, image.nameLength), "X1");
  ASSERT_EQ(image.moduleCount, 3);
  EXPECT_EQ(ModuleSendSize(image.modules[0]), 250u);
  EXPECT_EQ(ModuleSendSize(image.modules[1]), 0u);
  EXPECT_EQ(ModuleSendSize(image.modules[2]), 100u);
  EXPECT_EQ(image.modules[2].moduleSize, 120u);
  EXPECT_EQ(image.modules[1].moduleVersion, 0x0307);

  const std::string broken = tmp.File("broken.dl");
  TSubprocess breakIt;
  // Writing a deliberately broken image still counts as success for the command (exit 0); the file
  // it writes is then refused for its 31 modules.
  ASSERT_TRUE(breakIt.Start({BuildTool("dlimage"), "--break", "too-many-modules", broken}));
  ASSERT_EQ(breakIt.Wait(10000), 0) << breakIt.Stderr();
  EXPECT_EQ(imageOpen(image, snapshot, broken), ImageTooManyModules);

  // The rows are a transfer it cannot apply, an unknown break name, an empty entry in the module
  // list, and no output path at all.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--transfer", "3:10", tmp.File("x.dl")},
        std::vector<std::string>{"--break", "no-such-break", tmp.File("x.dl")},
        std::vector<std::string>{"--modules", "1,,2", tmp.File("x.dl")},
        std::vector<std::string>{"--modules", "5"}}) {
    std::vector<std::string> argv = {BuildTool("dlimage")};
    argv.insert(argv.end(), args.begin(), args.end());
    TSubprocess refuse;
    ASSERT_TRUE(refuse.Start(argv));
    // Each refusal exits with 2 and ends stderr with the help hint.
    EXPECT_EQ(refuse.Wait(10000), 2) << args[0] << " " << args[1];
    EXPECT_EQ(refuse.LastStderrLine(), "Try 'dlimage --help'.");
  }
}

}  // namespace

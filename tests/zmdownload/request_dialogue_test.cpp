/*
 * Drives TRequestDialogue, the tool's side of the dialogue with the box after a split, against a
 * scripted TFakeBoxLink. TDialogueRig splits a 65,537-byte image into two partitions in a
 * temporary work directory and installs a TLogSession as the current session. Each test queues the
 * box's packets, may edit the work files or script send results, and calls RunRequestDialogue
 * once. It then checks the return code, the session's log lines, the bytes and hints sent, the
 * receive hints and buffer capacities, and the order of link calls. The box packets built here are
 * four bytes with the packet type first.
 */
#include "zmdownload/request_dialogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/work_dir.h"
#include "tests/support/subprocess.h"
#include "tests/zmdownload/fake_link.h"
#include "tests/zmdownload/split_fixture.h"

namespace {

using TBytes = std::vector<uint8_t>;

// In these packets the first byte is the type, shown as a signed byte in error texts. A choose
// request carries the image index in byte 2, and a query carries the partition in byte 1 and the
// image in byte 3. A type-9 response has its code in byte 1: 1 asks for data and 3 forces the
// download.
const TBytes kChooseImage0 = {3, 0, 0, 0};
const TBytes kForced = {9, 3, 0, 0};
const TBytes kDataRequest = {9, 1, 0, 0};
TBytes Query(uint8_t index) {
  return {7, index, 0, 0};
}

// A split image of two partitions (65,536 + 1 bytes) and a dialogue over a scripted box.
struct TDialogueRig {
  // The split's host is a local throwaway; only SplitOk matters. The session becomes current in
  // the constructor body, after every member including the dialogue is built, and the destructor
  // clears it again so no later test reaches this rig's session.
  TDialogueRig() {
    image = MakeImage(65537);
    WriteFile(temp.File("image.bin"), image);
    EXPECT_TRUE(dir.Create(nullptr, temp.Path()));
    TRecordingHost host;
    EXPECT_EQ(SplitImage(temp.File("image.bin"), dir, host), SplitOk);
    SetCurrentSession(&session);
  }
  ~TDialogueRig() { SetCurrentSession(nullptr); }

  std::string Root() const { return dir.Path(); }
  // Reads a work file relative to the work directory root, e.g. "0/0.hdr".
  TBytes File(const std::string& name) const { return *ReadFile(Root() + name); }
  TBytes Slice(std::size_t begin, std::size_t end) const {
    return TBytes(image.begin() + begin, image.begin() + end);
  }

  TTempDir temp;
  TBytes image;
  TWorkDir dir;
  TLogSession session;
  TFakeBoxLink link;
  // Members are built in declaration order, so link and dir exist before the dialogue that takes
  // them, and the dialogue is destroyed first.
  TRequestDialogue dialogue{link, dir};
};

// The last n lines, or all of them when there are fewer, so a case can check only how a dialogue
// ended.
std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n) {
  if (lines.size() < n) return lines;
  return std::vector<std::string>(lines.end() - static_cast<long>(n), lines.end());
}

TEST(RequestDialogue, TwoPartitionDownloadAnswersEveryRequestInOrder) {
  TDialogueRig rig;
  for (const TBytes& p : {kChooseImage0, Query(0), kDataRequest, Query(1), kDataRequest}) {
    rig.link.Box(p);
  }
  rig.link.Box({1, 0, 0, 0});  // anything but a partition query ends the download
  std::vector<int32_t> barAtSend;
  // Samples the second progress entry at every send, so the bar can be checked per packet sent.
  rig.link.onSend = [&] {
    TSDLProgress_t p[3];
    rig.session.CopyProgress(p);
    barAtSend.push_back(p[1].Pos);
  };
  std::optional<uint8_t> stateAtDiscard;
  // Captures the session state when the wake byte is taken, to show the state changes only after
  // it.
  rig.link.onDiscard = [&] { stateAtDiscard = rig.session.GetState(); };

  EXPECT_EQ(rig.dialogue.RunRequestDialogue(), ZdlNoError);

  const std::vector<std::string> partitionLines[] = {
      {"Got partition query.", "Sending partition header of partition 0 in image 0.",
       "Partition header sent.", "Sending partition data of partition 0 in image 0.",
       "Partition data sent.", "Waiting for data..."},
      {"Got partition query.", "Sending partition header of partition 1 in image 0.",
       "Partition header sent.", "Sending partition data of partition 1 in image 0.",
       "Partition data sent.", "Waiting for data..."},
  };
  std::vector<std::string> want = {"Sending data",       "Got image choose request.",
                                   "Start forced.",      "Sending image packet for image: 0...",
                                   "Image packet sent.", "Waiting for data..."};
  for (const auto& lines : partitionLines) want.insert(want.end(), lines.begin(), lines.end());
  want.push_back("Downloading finished.");
  EXPECT_EQ(rig.session.lines, want);

  // Five sends: the image header, then a header and the data for each of the two partitions;
  // headers go with hint 10 and data with hint 400.
  ASSERT_EQ(rig.link.sent.size(), 5u);
  const struct {
    TBytes bytes;
    int hint;
  } wantSent[] = {
      {ExpectedImageHeader(2), 10},   {ExpectedPartitionHeader(0, 65536), 10},
      {rig.Slice(0, 65536), 400},     {ExpectedPartitionHeader(1, 1), 10},
      {rig.Slice(65536, 65537), 400},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(rig.link.sent[i].bytes == wantSent[i].bytes);
    EXPECT_EQ(rig.link.sent[i].hint, wantSent[i].hint);
  }
  // Six receives: the first request with hint 1000, then for each partition a query wait (900) and
  // a data-request wait (20), and a last query wait that gets the ending packet. Every receive
  // offers a 1,024-byte buffer.
  EXPECT_EQ(rig.link.receiveHints, (std::vector<int>{1000, 900, 20, 900, 20, 900}));
  EXPECT_EQ(rig.link.capacities, std::vector<uint32_t>(6, 1024));
  // The "Download progress" bar shows partition index + 1 from its header on.
  EXPECT_EQ(barAtSend, (std::vector<int32_t>{0, 1, 1, 2, 2}));

  // The wake byte comes first, then the box counts as heard; the port closes last.
  EXPECT_EQ(rig.link.calls.front(), "discard");
  ASSERT_TRUE(stateAtDiscard);
  EXPECT_NE(*stateAtDiscard, StateDownloading);
  EXPECT_EQ(rig.session.GetState(), StateDownloading);
  EXPECT_EQ(Tail(rig.link.calls, 2), (std::vector<std::string>{"stop=0", "close"}));
}

// The same script runs once opened by a choose request for image 0 and once by a forced request.
// The sends must be identical, and the logs may differ only in their second line, which names the
// request.
TEST(RequestDialogue, ForcedDownloadServesWhatAnImageChooseRequestForImage0Serves) {
  std::vector<TFakeBoxLink::TSent> sent[2];
  std::vector<std::string> lines[2];
  for (int i = 0; i < 2; ++i) {
    TDialogueRig rig;
    rig.link.Box(i == 0 ? kChooseImage0 : kForced);
    for (const TBytes& p : {Query(0), kDataRequest, Query(1), kDataRequest}) rig.link.Box(p);
    EXPECT_EQ(rig.dialogue.RunRequestDialogue(), ZdlNoError);
    sent[i] = rig.link.sent;
    lines[i] = rig.session.lines;
  }
  ASSERT_EQ(sent[0].size(), sent[1].size());
  for (std::size_t i = 0; i < sent[0].size(); ++i) {
    EXPECT_TRUE(sent[0][i].bytes == sent[1][i].bytes);
    EXPECT_EQ(sent[0][i].hint, sent[1][i].hint);
  }
  ASSERT_GT(lines[1].size(), 2u);
  EXPECT_EQ(lines[1][1], "Got forced download request.");
  // After the differing line is copied over, the two logs must match exactly.
  lines[1][1] = lines[0][1];
  EXPECT_EQ(lines[0], lines[1]);
}

// Each case scripts the box's receives as packets or bare results, and optionally the results of
// successive sends, where a nonzero value fails that send. A case may also change the split's work
// files. It then checks the return code, the final log lines and the number of send attempts.
TEST(RequestDialogue, EveryEndingHasItsResultAndLogLines) {
  struct TCase {
    const char* name;
    std::vector<TFakeBoxLink::TPacket> script;  // result -99: send the bytes as a packet
    std::deque<int> sendResults;
    std::function<void(const std::string& root)> change;  // to the work files
    int want;
    std::vector<std::string> wantTail;
    int wantSends;  // -1: not checked
  };
  // -99 only marks a script entry as a packet: the loop below queues such entries with Box and the
  // others with BoxResult.
  auto packet = [](TBytes b) { return TFakeBoxLink::TPacket{-99, std::move(b)}; };
  auto result = [](int r) { return TFakeBoxLink::TPacket{r, {}}; };
  // A failed receive ends the download well only once every partition was sent. After Query(0)
  // twice it returns 2, naming partition 1 of 2; after Query(1) then Query(0) it returns 1. Files
  // that cannot be opened, and files larger than their buffers, return 5: 513 bytes for the image
  // packet and 65,537 for partition data.
  const TCase cases[] = {
      {"no first request: empty",
       {result(0)},
       {},
       {},
       0,
       {"Sending data", "Error: connection lost 0"},
       0},
      {"no first request: receive failure",
       {result(-1)},
       {},
       {},
       0,
       {"Sending data", "Error: connection lost -1"},
       0},
      {"first packet of type 1",
       {packet({1, 0, 0, 0})},
       {},
       {},
       0,
       {"Sending data", "Error: wrong packet type 1."},
       0},
      {"first packet type shown as a signed byte",
       {packet({200, 0, 0, 0})},
       {},
       {},
       0,
       {"Error: wrong packet type -56."},
       0},
      {"first response packet with code 2",
       {packet({9, 2, 0, 0})},
       {},
       {},
       0,
       {"Sending data", "Wrong response 2"},
       0},
      {"image 1 was never split",
       {packet({3, 0, 1, 0})},
       {},
       {},
       5,
       {"Sending image packet for image: 1...", "Error: Can't open image packet file.",
        "Error: Connection lost."},
       0},
      {"image packet send fails",
       {packet(kChooseImage0)},
       {1},
       {},
       2,
       {"Sending image packet for image: 0...", "Error: Connection lost.",
        "Error: Connection lost."},
       1},
      {"image packet file larger than its buffer",
       {packet(kChooseImage0)},
       {},
       [](const std::string& root) { WriteFile(root + "0.hdr", TBytes(513, 0x11)); },
       5,
       {"Sending image packet for image: 0...", "Error: Image packet file larger than 512 bytes.",
        "Error: Connection lost."},
       0},
      {"a packet that is no query ends the download, no partition asked",
       {packet(kChooseImage0), packet(kDataRequest)},
       {},
       {},
       1,
       {"Image packet sent.", "Waiting for data...", "Downloading finished."},
       1},
      // A line that fails is no box that stops asking: it ends the download only once
      // every partition has been sent.
      {"a receive failure before any partition was sent",
       {packet(kChooseImage0), result(-1)},
       {},
       {},
       2,
       {"Waiting for data...", "Error: Connection lost before partition 0 of 2 was sent."},
       1},
      {"a receive failure with the last partition not sent",
       {packet(kChooseImage0), packet(Query(0)), packet(kDataRequest), packet(Query(0)),
        packet(kDataRequest), result(-1)},
       {},
       {},
       2,
       {"Waiting for data...", "Error: Connection lost before partition 1 of 2 was sent."},
       5},
      {"a receive failure once every partition was sent ends it",
       {packet(kChooseImage0), packet(Query(1)), packet(kDataRequest), packet(Query(0)),
        packet(kDataRequest), result(-1)},
       {},
       {},
       1,
       {"Partition data sent.", "Waiting for data...", "Downloading finished."},
       5},
      {"an empty packet while waiting for a query",
       {packet(kChooseImage0), result(0)},
       {},
       {},
       2,
       {"Image packet sent.", "Waiting for data...", "Error: Connection lost."},
       1},
      {"query for a partition the split did not write",
       {packet(kChooseImage0), packet(Query(2))},
       {},
       {},
       5,
       {"Got partition query.", "Sending partition header of partition 2 in image 0.",
        "Error: Can't open partition header file."},
       1},
      {"query for a partition of another image",
       {packet(kChooseImage0), packet({7, 0, 0, 1})},
       {},
       {},
       5,
       {"Sending partition header of partition 0 in image 1.",
        "Error: Can't open partition header file."},
       1},
      {"partition header send fails",
       {packet(kChooseImage0), packet(Query(0))},
       {0, 1},
       {},
       2,
       {"Sending partition header of partition 0 in image 0.", "Error: Connection lost."},
       2},
      {"another query instead of a data request",
       {packet(kChooseImage0), packet(Query(0)), packet(Query(1))},
       {},
       {},
       0,
       {"Partition header sent.", "Error: Connection lost."},
       2},
      {"a receive failure instead of a data request",
       {packet(kChooseImage0), packet(Query(0)), result(-1)},
       {},
       {},
       0,
       {"Partition header sent.", "Error: Connection lost."},
       2},
      {"partition data send fails",
       {packet(kChooseImage0), packet(Query(0)), packet(kDataRequest)},
       {0, 0, 1},
       {},
       2,
       {"Sending partition data of partition 0 in image 0.", "Error: Connection lost.",
        "Error: Connection lost."},
       3},
      {"partition data file missing",
       {packet(kChooseImage0), packet(Query(0)), packet(kDataRequest)},
       {},
       [](const std::string& root) { unlink((root + "0/0.dat").c_str()); },
       5,
       {"Sending partition data of partition 0 in image 0.",
        "Error: Can't open partition data file.", "Error: Connection lost."},
       2},
      {"partition data file larger than the data buffer",
       {packet(kChooseImage0), packet(Query(1)), packet(kDataRequest)},
       {},
       [](const std::string& root) { WriteFile(root + "0/1.dat", MakeImage(65537, 7)); },
       5,
       {"Sending partition data of partition 1 in image 0.",
        "Error: Partition data file larger than 65536 bytes.", "Error: Connection lost."},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDialogueRig rig;
    // The change runs after the rig's split, so it edits or removes the split's own files.
    if (c.change) c.change(rig.Root());
    for (const auto& p : c.script) {
      if (p.result == -99) {
        rig.link.Box(p.bytes);
      } else {
        rig.link.BoxResult(p.result);
      }
    }
    // Sends past the scripted results succeed, since the fake returns 0 once the queue is empty.
    rig.link.sendResults = c.sendResults;

    EXPECT_EQ(rig.dialogue.RunRequestDialogue(), c.want);
    EXPECT_EQ(Tail(rig.session.lines, c.wantTail.size()), c.wantTail);
    if (c.wantSends >= 0) {
      EXPECT_EQ(rig.link.sent.size(), static_cast<std::size_t>(c.wantSends));
    }
    // Whatever the end: the stop flag tells a failure, and the port is closed.
    EXPECT_EQ(rig.link.stopRequest, c.want == ZdlNoError ? 0 : -2);
    EXPECT_EQ(rig.link.calls.back(), "close");
  }
}

// After a forced request the partitions are asked 1, 0, 1. Each query gets that partition's header
// and data, and partition 1 is served again in full, giving seven sends after the image header at
// index 0.
TEST(RequestDialogue, ServesQueriesInAnyOrderAndAgain) {
  TDialogueRig rig;
  rig.link.Box(kForced);
  for (uint8_t i : {1, 0, 1}) {
    rig.link.Box(Query(i));
    rig.link.Box(kDataRequest);
  }
  EXPECT_EQ(rig.dialogue.RunRequestDialogue(), ZdlNoError);
  ASSERT_EQ(rig.link.sent.size(), 7u);
  const TBytes data0 = rig.Slice(0, 65536), data1 = rig.Slice(65536, 65537);
  EXPECT_TRUE(rig.link.sent[1].bytes == ExpectedPartitionHeader(1, 1));
  EXPECT_TRUE(rig.link.sent[2].bytes == data1);
  EXPECT_TRUE(rig.link.sent[3].bytes == ExpectedPartitionHeader(0, 65536));
  EXPECT_TRUE(rig.link.sent[4].bytes == data0);
  // sent[5], the repeated header of partition 1, is not compared.
  EXPECT_TRUE(rig.link.sent[6].bytes == data1);
}

TEST(RequestDialogue, SendsOnlyTheFirst19BytesOfALongerPartitionHeaderFile) {
  TDialogueRig rig;
  // Three bytes are appended to partition 0's header file; only the 19 bytes of the header the
  // split wrote may reach the box.
  TBytes header = rig.File("0/0.hdr");
  TBytes longer = header;
  longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
  WriteFile(rig.Root() + "0/0.hdr", longer);
  for (const TBytes& p : {kChooseImage0, Query(0), kDataRequest}) rig.link.Box(p);
  rig.link.Box({9, 0, 0, 0});  // the box stops asking

  EXPECT_EQ(rig.dialogue.RunRequestDialogue(), ZdlNoError);
  ASSERT_GE(rig.link.sent.size(), 2u);
  // sent[0] is the image header, so sent[1] is partition 0's header.
  EXPECT_TRUE(rig.link.sent[1].bytes == header);
}

}  // namespace

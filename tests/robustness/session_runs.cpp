/*
 * Runs whole download sessions in this process against a box-emulator subprocess on a
 * pseudo-terminal, and checks that aborting or finishing one leaves no thread, descriptor, port
 * lock or work file behind. TRunPlace points TMPDIR at its own work directory and holds the
 * images, and TBoxRun starts the emulator and reads back its terminal path. RunAbortTrial derives
 * the phase, delay and split step from one seed and drives the session's dispatcher to that
 * moment. It then aborts, destroys the session and compares thread and descriptor snapshots with
 * those taken once the box was running. RunAbortSeries and RunDownloadSeries repeat trials or full
 * downloads and measure growth over the whole series.
 */
#include "tests/robustness/session_runs.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "platform/serial_port.h"
#include "session/dispatcher.h"
#include "session/log_ring.h"
#include "wizard/wizard.h"
#include "tests/robustness/process_probe.h"
#include "tests/zmdownload/split_fixture.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Limit, in ms, from the Abort call to the end of the session's destruction; a longer time is a
// problem but not a leak.
constexpr int kDestroyLimitMs = 300;
// How long a joined thread may still be listed before it counts as running.
constexpr int kReapWaitMs = 200;
// 3 MiB is exactly 48 partitions of 65536 bytes, so kLargeBinPartitions comes to 49.
constexpr std::size_t kLargeBinSize = 3 * 1024 * 1024;
// A size of whole partitions gets one more, empty partition.
constexpr int kLargeBinPartitions = static_cast<int>(kLargeBinSize / 65536 + 1);

// Copies the value so that it survives the later setenv and unsetenv calls; nullopt tells unset
// apart from set to an empty string.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Puts a variable back as GetEnv found it, so one that was unset is unset again rather than left
// empty.
void RestoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// The order matters because RunAbortTrial picks phases[seed % size]: dl cycles through four phases
// and bin through five, so bin seed 200004 gives Splitting.
std::vector<TAbortPhase> Phases(TMethod method) {
  std::vector<TAbortPhase> phases = {TAbortPhase::BeforeStart, TAbortPhase::Starting,
                                     TAbortPhase::Waiting, TAbortPhase::Downloading};
  if (method == TMethod::Bin) phases.push_back(TAbortPhase::Splitting);
  return phases;
}

// The box's options for a phase: silent where the tool must wait, paced where the abort
// should land inside a datagram or a subpacket.
std::vector<std::string> BoxOptions(TMethod method, TAbortPhase phase) {
  std::vector<std::string> options;
  switch (phase) {
    case TAbortPhase::BeforeStart:
    case TAbortPhase::Waiting:
    case TAbortPhase::Splitting:
      options = {"--silent"};
      break;
    case TAbortPhase::Starting:  // unpaced, a small image would be done within milliseconds
    case TAbortPhase::Downloading:
      options = {"--baud", "19200"};
      break;
  }
  // The dl box repeats its first request until the tool listens; soon, so runs stay short.
  if (method == TMethod::Dl && phase != TAbortPhase::Waiting && phase != TAbortPhase::BeforeStart) {
    // Appended to the phase's options, so a dl Downloading run gets --baud 19200 --repeat-ms 200.
    options.insert(options.end(), {"--repeat-ms", "200"});
  }
  return options;
}

// The longest moment, in ms, drawn for a phase. A paced ".bin" download spends its first
// second on the request and the headers, so its window reaches into the partition data.
int DelayWindowMs(TMethod method, TAbortPhase phase) {
  switch (phase) {
    case TAbortPhase::BeforeStart:
      return 0;
    case TAbortPhase::Starting:
      return 5;
    case TAbortPhase::Waiting:
      return 150;
    case TAbortPhase::Downloading:
      return method == TMethod::Dl ? 1500 : 2500;
    case TAbortPhase::Splitting:
      // Only 0 to 2 ms after the publish of the drawn partition.
      return 2;
  }
  return 0;
}

// Runs the main thread's queue until the session publishes `state` (or anything final).
bool RunUntilState(TQueueDispatcher& dispatcher, const TBrevant& session, uint8_t state,
                   int timeoutMs) {
  dispatcher.RunFor(
      timeoutMs, [&] { return session.GetState() == state || IsFinalState(session.GetState()); });
  // Also false when the run stopped on a final state or on the timeout, so the caller can report
  // the state actually reached.
  return session.GetState() == state;
}

std::string LastLogLines(TLogRing& log) {
  std::vector<std::string> lines;
  log.Drain([&](std::string_view line) { lines.emplace_back(line); });
  std::string text;
  const std::size_t first = lines.size() > 8 ? lines.size() - 8 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) text += "\n    log: " + lines[i];
  return text;
}

std::string Names(const std::set<std::string>& names) {
  std::string text;
  // Joins the sorted names with commas, so {a, b} gives "a, b".
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

}  // namespace

const char* MethodName(TMethod method) {
  return method == TMethod::Dl ? "dl" : "bin";
}

const char* PhaseName(TAbortPhase phase) {
  switch (phase) {
    case TAbortPhase::BeforeStart:
      return "before start";
    case TAbortPhase::Starting:
      return "starting";
    case TAbortPhase::Waiting:
      return "waiting for the box";
    case TAbortPhase::Downloading:
      return "downloading";
    case TAbortPhase::Splitting:
      return "splitting";
  }
  return "?";
}

// The old values are captured in the initializer list, before setenv overwrites TMPDIR; both small
// images are written once here and reused by every trial of this place.
TRunPlace::TRunPlace() : m_OldTmpDir(GetEnv("TMPDIR")), m_OldRuntimeDir(GetEnv("XDG_RUNTIME_DIR")) {
  m_WorkParent = m_Temp.File("work");
  fs::create_directories(m_WorkParent);
  setenv("TMPDIR", m_WorkParent.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  m_SmallDl = m_Temp.File("small.dl");
  WriteFileBytes(m_SmallDl, BuildDlImage(DlImageWithModules({4000, 4000, 4000}, 7)));
  m_SmallBin = m_Temp.File("small.bin");
  WriteFile(m_SmallBin, MakeImage(100000, 7));
}

// The body runs before members are destroyed, so the environment is restored while m_Temp still
// exists.
TRunPlace::~TRunPlace() {
  RestoreEnv("TMPDIR", m_OldTmpDir);
  RestoreEnv("XDG_RUNTIME_DIR", m_OldRuntimeDir);
}

// Written on the first call only, since only Splitting trials use it; an empty path means it has
// not been written yet.
const std::string& TRunPlace::LargeBin() {
  if (m_LargeBin.empty()) {
    m_LargeBin = m_Temp.File("large.bin");
    WriteFile(m_LargeBin, MakeImage(kLargeBinSize, 11));
  }
  return m_LargeBin;
}

bool TBoxRun::Start(TMethod method, const std::vector<std::string>& options,
                    const std::string& image) {
  std::vector<std::string> argv = {BuildTool("box-emulator"), MethodName(method)};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(image);
  if (!m_Process.Start(argv)) return false;
  // The emulator announces its terminal on a line that starts with "PTY "; after 10 s without that
  // line the start fails, and the 4-character prefix is stripped to keep the path.
  const auto line = m_Process.WaitForLine("PTY ", 10000);
  if (!line) return false;
  m_Pty = line->substr(4);
  return true;
}

std::string TAbortTrial::Describe(TMethod method) const {
  // The partition is named only for Splitting trials; each problem then follows on its own
  // indented line.
  std::string text =
      "seed " + std::to_string(seed) + " (" + MethodName(method) + ", " + PhaseName(phase) +
      (phase == TAbortPhase::Splitting ? ", partition " + std::to_string(splitStep) + " then"
                                       : std::string()) +
      ", " + std::to_string(delayMs) + " ms, state " + StateText(stateAtAbort) +
      "; replay with BREVANT_ABORT_SEED=" + std::to_string(seed) + ")";
  for (const auto& p : problems) text += "\n  " + p;
  return text;
}

std::optional<uint32_t> ReplaySeed() {
  const auto value = GetEnv("BREVANT_ABORT_SEED");
  // An empty value counts as unset; a non-numeric one parses to 0, and the cast keeps only the low
  // 32 bits of a larger number.
  if (!value || value->empty()) return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(value->c_str(), nullptr, 10));
}

TAbortTrial RunAbortTrial(TRunPlace& place, TMethod method, uint32_t seed) {
  TAbortTrial trial;
  trial.seed = seed;
  const auto phases = Phases(method);
  // The phase comes from the seed itself; the generator seeded with it then draws the delay and,
  // for Splitting, the partition in that order, so one seed always replays the same trial.
  trial.phase = phases[seed % phases.size()];
  std::mt19937 random(seed);
  // The +1 makes the window inclusive: Waiting draws 0 to 150 ms, and BeforeStart always gives 0.
  trial.delayMs = static_cast<int>(random() % (DelayWindowMs(method, trial.phase) + 1u));
  if (trial.phase == TAbortPhase::Splitting) {
    // A partition index from 0 to 48.
    trial.splitStep = static_cast<int>(random() % kLargeBinPartitions);
  }
  auto problem = [&](const std::string& text) { trial.problems.push_back(text); };
  // A leak is recorded as a problem as well, so it appears in the failure text; plain problems
  // leave leaked false.
  auto leak = [&](const std::string& text) {
    problem(text);
    trial.leaked = true;
  };

  // The large image is used only for Splitting, so that the split lasts long enough to aim at; dl
  // always uses its small image.
  const std::string image = method == TMethod::Dl                   ? place.SmallDl()
                            : trial.phase == TAbortPhase::Splitting ? place.LargeBin()
                                                                    : place.SmallBin();
  TBoxRun box;
  if (!box.Start(method, BoxOptions(method, trial.phase), image)) {
    problem("the box emulator did not start: " + box.Process().Stderr());
    return trial;
  }

  // The snapshots are taken after the box started and before the session exists, so only what the
  // session opens counts against it.
  const auto fdsBefore = OpenFds();
  const auto threadsBefore = ThreadIds();
  TQueueDispatcher dispatcher;
  // Declared before the session, so the ring outlives it and can still be drained after
  // session.reset().
  auto log = std::make_unique<TLogRing>();
  TDownloadStart start = StartDownload(image, box.Pty(), {&dispatcher, nullptr, log.get()}, false);
  if (!start.session) {
    problem("Init failed: " + start.errorText);
    return trial;
  }
  std::unique_ptr<TBrevant> session = std::move(start.session);
  // Without these the checks after the abort would prove nothing.
  if (!RefersTo(OpenFds(), box.Pty())) problem("the port is not open after Init");

  std::set<int> workerIds;
  if (trial.phase != TAbortPhase::BeforeStart) {
    session->Start();
    // Any thread id that is new since the snapshot is taken as the worker; exactly one is
    // expected.
    for (int id : ThreadIds()) {
      if (!threadsBefore.count(id)) workerIds.insert(id);
    }
    if (workerIds.size() != 1)
      problem("Start made " + std::to_string(workerIds.size()) + " threads instead of one worker");
  }

  switch (trial.phase) {
    case TAbortPhase::BeforeStart:
      break;
    case TAbortPhase::Starting:
      dispatcher.RunFor(trial.delayMs);
      break;
    case TAbortPhase::Splitting: {
      // The split takes a few milliseconds at most, too short to aim at with a delay alone:
      // the abort follows the publish of a drawn partition, then a drawn moment after it.
      auto step = [&] {
        TSDLProgress_t progress[3];
        session->CopyProgress(progress);
        // The Pos of the first progress entry is what is compared with splitStep.
        return progress[0].Pos;
      };
      dispatcher.RunFor(
          10000, [&] { return step() >= trial.splitStep || session->GetState() != StateInit; });
      // The delay also ends early on a state change, so where possible the abort still lands in
      // StateInit.
      dispatcher.RunFor(trial.delayMs, [&] { return session->GetState() != StateInit; });
      break;
    }
    case TAbortPhase::Waiting:
      if (!RunUntilState(dispatcher, *session, StateWaiting, 10000)) {
        problem(std::string("never waited for the box; state ") + StateText(session->GetState()));
      }
      dispatcher.RunFor(trial.delayMs);
      break;
    case TAbortPhase::Downloading:
      if (!RunUntilState(dispatcher, *session, StateDownloading, 10000)) {
        problem(std::string("never began downloading; state ") + StateText(session->GetState()));
      }
      dispatcher.RunFor(trial.delayMs);
      break;
  }
  trial.stateAtAbort = session->GetState();
  // Taken before the abort: the series counts Splitting aborts that found work files, which shows
  // the split was under way.
  trial.workFilesAtAbort = !DirEntries(place.WorkParent()).empty();
  if (IsFinalState(trial.stateAtAbort)) {
    problem(std::string("the session ended before the abort: ") + StateText(trial.stateAtAbort));
  }

  // Timed from just before Abort, so destroyMs covers both Abort and the destructor.
  const auto abortAt = Clock::now();
  session->Abort();
  if (session->GetState() != StateAborted) problem("GetState is not StateAborted after Abort");
  // Publishes the worker asked for before the abort must not undo it.
  dispatcher.RunPending();
  const TSessionView view = ReadSession(*session);
  if (view.state != StateAborted || !view.final || view.errorText != kAbortedText) {
    problem("the wizard shows state " + std::string(StateText(view.state)) + ", text '" +
            view.errorText + "'");
  }
  // Destroying the session has to end the worker; SetCurrentSession(nullptr) then clears whatever
  // session was last set there.
  session.reset();
  SetCurrentSession(nullptr);
  const auto destroyMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - abortAt).count();
  if (destroyMs > kDestroyLimitMs) {
    problem("the session took " + std::to_string(destroyMs) + " ms to end after the abort");
  }
  // Calls the worker gave up on may still be queued: running them must touch nothing.
  dispatcher.RunPending();

  // Waits up to 200 ms for the worker to be reaped; an id still listed after that is reported as
  // running.
  const auto threadsAfter = ThreadIdsWithout(workerIds, kReapWaitMs);
  for (int id : workerIds) {
    if (threadsAfter.count(id)) leak("the worker thread " + std::to_string(id) + " still runs");
  }
  const auto fdsAfter = OpenFds();
  if (RefersTo(fdsAfter, box.Pty())) leak("the port's descriptor is still open");
  const std::string newFds = NewFds(fdsBefore, fdsAfter);
  if (!newFds.empty()) leak("descriptors left open: " + newFds);
  TSerialPort again;
  // A successful reopen shows that no hold on the port outlived the session.
  if (!again.Open(box.Pty())) leak("the port cannot be opened again: " + again.LastError());
  again.Close();
  const auto left = DirEntries(place.WorkParent());
  if (!left.empty()) {
    leak("work files left: " + Names(left));
    // Leftovers are removed so that the next trial starts with an empty work directory and is not
    // blamed for them.
    for (const auto& name : left) fs::remove_all(place.WorkParent() + "/" + name);
  }
  // The log is read only when something went wrong.
  if (!trial.problems.empty()) trial.problems.push_back("last log lines:" + LastLogLines(*log));
  return trial;
}

std::string RunDownload(TRunPlace& place, TMethod method) {
  // The box here is unpaced, with no --baud, so the small images finish quickly; dl only adds the
  // request repeat.
  const std::string& image = method == TMethod::Dl ? place.SmallDl() : place.SmallBin();
  TBoxRun box;
  std::vector<std::string> options;
  if (method == TMethod::Dl) options = {"--repeat-ms", "200"};
  if (!box.Start(method, options, image)) {
    return "the box emulator did not start: " + box.Process().Stderr();
  }
  TQueueDispatcher dispatcher;
  auto log = std::make_unique<TLogRing>();
  TDownloadStart start = StartDownload(image, box.Pty(), {&dispatcher, nullptr, log.get()}, false);
  if (!start.session) return "Init failed: " + start.errorText;
  std::unique_ptr<TBrevant> session = std::move(start.session);
  session->Start();
  // Up to 60 s for any final state; on a timeout, the state found is reported below as not Ok.
  dispatcher.RunFor(60000, [&] { return IsFinalState(session->GetState()); });
  // Read before reset, while the session still exists.
  const TSessionView view = ReadSession(*session);
  session.reset();
  SetCurrentSession(nullptr);
  dispatcher.RunPending();

  std::string problems;
  if (view.state != StateOk) {
    problems += std::string("the session ended in ") + StateText(view.state) + " '" +
                view.errorText + "'" + LastLogLines(*log);
  }
  const auto boxStatus = box.Process().Wait(10000);
  // A nonzero status and no status at all (nullopt) both compare unequal to 0, so both are
  // reported with the box's output.
  if (boxStatus != 0) {
    problems += "; the box ended with " + (boxStatus ? std::to_string(*boxStatus) : "nothing") +
                ": " + box.Process().Stdout() + box.Process().Stderr();
  }
  const auto left = DirEntries(place.WorkParent());
  if (!left.empty()) {
    problems += "; work files left: " + Names(left);
    for (const auto& name : left) fs::remove_all(place.WorkParent() + "/" + name);
  }
  return problems;
}

TAbortSeries RunAbortSeries(TMethod method, int count, uint32_t firstSeed) {
  TAbortSeries series;
  TRunPlace place;
  SettleRuntimeThreads();
  // Counts are compared rather than id sets, since each trial's threads get new ids.
  const std::size_t threadsBefore = ThreadIds().size();
  const std::size_t fdsBefore = OpenFds().size();
  std::vector<uint32_t> seeds;
  // A replay runs just that one seed and ignores count and firstSeed.
  if (const auto replay = ReplaySeed()) {
    seeds.push_back(*replay);
  } else {
    for (int i = 0; i < count; ++i) seeds.push_back(firstSeed + static_cast<uint32_t>(i));
  }
  for (uint32_t seed : seeds) {
    const TAbortTrial trial = RunAbortTrial(place, method, seed);
    ++series.tried;
    if (trial.leaked) ++series.leaks;
    if (!trial.problems.empty()) series.failures.push_back(trial.Describe(method));
    // Counted only when the abort still found StateInit and work files on disk, that is, when it
    // fell inside the split.
    if (trial.phase == TAbortPhase::Splitting && trial.stateAtAbort == StateInit &&
        trial.workFilesAtAbort) {
      ++series.splitAbortsWithFiles;
    }
  }
  // Waits up to 200 ms for the count to drop back to the baseline; 5 threads before and 6 after
  // give a growth of 1.
  series.threadGrowth = static_cast<int>(ThreadIdsAtMost(threadsBefore, kReapWaitMs).size()) -
                        static_cast<int>(threadsBefore);
  series.fdGrowth = static_cast<int>(OpenFds().size()) - static_cast<int>(fdsBefore);
  return series;
}

TDownloadSeries RunDownloadSeries(int count) {
  TDownloadSeries series;
  TRunPlace place;
  SettleRuntimeThreads();
  // 100 downloads measure from the 10th onward, and 10 downloads from the 2nd.
  const int settled = std::max(2, count / 10);
  const std::size_t threadsAtStart = ThreadIds().size();
  long rss = 0;
  int fds = 0, threads = 0;
  for (int i = 1; i <= count; ++i) {
    // Odd-numbered downloads use dl and even-numbered ones use bin.
    const TMethod method = i % 2 == 1 ? TMethod::Dl : TMethod::Bin;
    const std::string problems = RunDownload(place, method);
    ++series.downloads;
    if (!problems.empty()) {
      series.failures.push_back("download " + std::to_string(i) + " (" + MethodName(method) +
                                "): " + problems);
    }
    // When settled equals count, the baseline and the final measurement are the same snapshot, so
    // every growth is 0.
    if (i == settled || i == count) {
      const long rssNow = ResidentKb();
      const int fdsNow = static_cast<int>(OpenFds().size());
      const int threadsNow = static_cast<int>(ThreadIdsAtMost(threadsAtStart, kReapWaitMs).size());
      if (i == settled) {
        rss = rssNow;
        fds = fdsNow;
        threads = threadsNow;
      }
      // Recomputed at both points; the value from the last download is the one that remains.
      series.rssGrowthKb = rssNow - rss;
      series.fdGrowth = fdsNow - fds;
      series.threadGrowth = threadsNow - threads;
    }
  }
  return series;
}

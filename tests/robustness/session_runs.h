#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"

// Whole downloads run in this process, the way the window runs them: a session made by
// StartDownload, its publishes drained by a TQueueDispatcher on the test's thread, and the
// box emulator as a separate program on a pseudo-terminal.

enum class TMethod { Dl, Bin };
const char* MethodName(TMethod method);

// The images and the work directory parent of a run, in a temporary directory. While it
// exists, new work directories go below WorkParent() (TMPDIR, with XDG_RUNTIME_DIR unset),
// so that what a session leaves there can be seen.
class TRunPlace {
 public:
  TRunPlace();
  ~TRunPlace();
  TRunPlace(const TRunPlace&) = delete;
  TRunPlace& operator=(const TRunPlace&) = delete;

  const std::string& WorkParent() const { return m_WorkParent; }
  // A ".dl" image of three 4000-byte modules: several seconds at 19200 baud.
  const std::string& SmallDl() const { return m_SmallDl; }
  // A ".bin" image of two partitions: a minute at 19200 baud.
  const std::string& SmallBin() const { return m_SmallBin; }
  // A 3 MB ".bin" image: 49 partitions to cut before the box is even listened to.
  const std::string& LargeBin();

 private:
  TTempDir m_Temp;
  std::string m_WorkParent, m_SmallDl, m_SmallBin, m_LargeBin;
  std::optional<std::string> m_OldTmpDir, m_OldRuntimeDir;
};

// The box emulator on a pseudo-terminal of its own.
class TBoxRun {
 public:
  bool Start(TMethod method, const std::vector<std::string>& options, const std::string& image);
  const std::string& Pty() const { return m_Pty; }
  TSubprocess& Process() { return m_Process; }

 private:
  TSubprocess m_Process;
  std::string m_Pty;
};

// Where in a download an abort lands.
enum class TAbortPhase {
  BeforeStart,  // Init has succeeded, the worker was never started
  Starting,     // within the first milliseconds of the worker
  Waiting,      // the box stays silent
  Downloading,  // the line is paced at 19200 baud: mid-datagram or mid-subpacket
  Splitting,    // a 3 MB ".bin" image is being cut into the work directory
};
const char* PhaseName(TAbortPhase phase);

struct TAbortTrial {
  uint32_t seed = 0;
  TAbortPhase phase = TAbortPhase::BeforeStart;
  int delayMs = 0;           // from the phase's start to the abort
  int splitStep = 0;         // Splitting: the partition whose publish the delay follows
  uint8_t stateAtAbort = 0;  // what the session had published just before
  bool workFilesAtAbort = false;
  std::vector<std::string> problems;  // wrong behaviour of any kind
  bool leaked = false;  // a thread, descriptor, port lock or work file outlived the session

  // "seed 17 (dl, downloading, 840 ms): ..." for a failure message.
  std::string Describe(TMethod method) const;
};

// One abort, all of it decided by `seed`: the phase (seed modulo the method's phases) and
// the moment within it.
TAbortTrial RunAbortTrial(TRunPlace& place, TMethod method, uint32_t seed);

// The seed of a single trial to replay, from BREVANT_ABORT_SEED; nothing when unset.
std::optional<uint32_t> ReplaySeed();

// `count` aborts with the seeds firstSeed, firstSeed + 1, ...; only the replay seed when
// BREVANT_ABORT_SEED is set.
struct TAbortSeries {
  int tried = 0;
  int leaks = 0;                      // trials that left something behind
  std::vector<std::string> failures;  // one description per trial with problems
  int splitAbortsWithFiles = 0;       // aborts that landed in the split, work files on disk
  int threadGrowth = 0;               // over the whole series, boxes gone
  int fdGrowth = 0;
};
TAbortSeries RunAbortSeries(TMethod method, int count, uint32_t firstSeed);

// One complete download against an unpaced box. Empty when it succeeded and the box
// confirmed every byte; otherwise what went wrong.
std::string RunDownload(TRunPlace& place, TMethod method);

// `count` downloads one after the other, ".dl" and ".bin" in turn, each against a fresh box.
// Growth is measured from the end of download max(2, count / 10), past the start-up noise
// (first allocations, pools that reach their size), to the end of the last.
struct TDownloadSeries {
  int downloads = 0;
  std::vector<std::string> failures;
  long rssGrowthKb = 0;
  int fdGrowth = 0;
  int threadGrowth = 0;
};
TDownloadSeries RunDownloadSeries(int count);

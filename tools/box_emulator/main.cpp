// box-emulator: plays the set-top box for either transfer method, on a serial device or on
// a pseudo-terminal pair of its own, over a line that can be paced and made faulty.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "brevant_version.h"
#include "platform/posix/pty_pair.h"
#include "platform/posix/serial_port_posix.h"
#include "platform/terminate_signal.h"
#include "tools/box_emulator/box_roles.h"
#include "wizard/methods.h"
#include "tools/line/line_relay.h"

namespace {

struct TOptions {
  std::string role;
  bool strict = false;
  std::string device;
  int baud = 0;
  TLineFaults faults;
  uint64_t seed = 1;
  bool stats = false;
  bool verbose = false;
  int maxTimeS = 600;
  std::vector<std::string> roleArgs;
  std::string image;
};

std::string RoleNames(const char* between);

// The name the emulator was started by: "box-emulator" in the build tree, the installed name
// "brevant-box-emulator" once installed; its usage and its manual page say that name.
std::string g_Program = "box-emulator";

void PrintUsage() {
  std::printf("usage: %s %s [--strict] [options] [role options] IMAGE\n", g_Program.c_str(),
              RoleNames("|").c_str());
  std::printf("       %s --help | --version\n", g_Program.c_str());
  std::printf(
      "\n"
      "Plays the box for a download of IMAGE and checks every byte it receives.\n"
      "Exit status: 0 all matched, 1 failure or mismatch, 2 usage, 3 --max-time ran out.\n"
      "\n"
      "Without --strict the box forgives: it speaks the tool's own link and ZModem engine\n"
      "and asks again after a failed exchange. With --strict it is the box in the field:\n"
      "protocols of its own with nothing added, no asking again, and faults on demand (see\n"
      "the role options). A strict box on its own pseudo-terminal ends as soon as the tool\n"
      "closes the device.\n"
      "\n"
      "Line options:\n"
      "  --device PATH  use this serial device; without it the emulator makes a\n"
      "                 pseudo-terminal pair and prints \"PTY <path>\" for the tool\n"
      "  --baud N       pace the line at N baud, 10 bits per byte, both directions\n"
      "  --ber R        flip each bit on the line with probability R (both directions)\n"
      "  --drop R       lose each byte on the line with probability R (both directions)\n"
      "  --seed N       seed of the line faults (default 1)\n"
      "  --stats        print the bytes the line carried when done\n"
      "  --max-time S   give up after S seconds (default 600)\n"
      "  --verbose      describe each step on stderr\n"
      "\n");
  // The roles are the box roles of the transfer methods.
  bool first = true;
  for (const TTransferMethod& m : TransferMethods()) {
    const TBoxRole* role = FindBoxRole(m.boxRole, false);
    if (role == nullptr || role->printOptions == nullptr) continue;
    std::printf("%sOptions of the %s role (%s images):\n", first ? "" : "\n", m.boxRole,
                m.suffix);
    role->printOptions();
    first = false;
  }
}

// "dl|bin": the roles of the transfer methods.
std::string RoleNames(const char* between) {
  std::string names;
  for (const TTransferMethod& m : TransferMethods()) {
    names += (names.empty() ? "" : between) + std::string(m.boxRole);
  }
  return names;
}

bool ParseNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Returns 0 when parsed, otherwise the exit status to leave with.
int Parse(int argc, char** argv, TOptions& o) {
  if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
    const char* slash = std::strrchr(argv[0], '/');
    g_Program = slash != nullptr ? slash + 1 : argv[0];
  }
  if (argc < 2) {
    PrintUsage();
    return BoxUsage;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage();
    std::exit(0);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", g_Program.c_str(), BREVANT_VERSION);
    std::exit(0);
  }
  o.role = argv[1];
  if (MethodOfRole(o.role) == nullptr) {
    std::fprintf(stderr, "box-emulator: unknown role '%s' (%s)\n", argv[1],
                 RoleNames(" or ").c_str());
    return BoxUsage;
  }
  std::vector<std::string> rest;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](double& out) {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], out)) {
        std::fprintf(stderr, "box-emulator: %s needs a number\n", a.c_str());
        return false;
      }
      ++i;
      return true;
    };
    double v = 0;
    if (a == "--help" || a == "-h") {
      PrintUsage();
      std::exit(0);
    } else if (a == "--device") {
      if (i + 1 >= argc) return BoxUsage;
      o.device = argv[++i];
    } else if (a == "--baud") {
      if (!value(v) || v < 0) return BoxUsage;
      o.baud = static_cast<int>(v);
    } else if (a == "--ber") {
      if (!value(v)) return BoxUsage;
      o.faults.bitErrorRate = v;
    } else if (a == "--drop") {
      if (!value(v)) return BoxUsage;
      o.faults.dropRate = v;
    } else if (a == "--seed") {
      if (!value(v)) return BoxUsage;
      o.seed = static_cast<uint64_t>(v);
    } else if (a == "--max-time") {
      if (!value(v)) return BoxUsage;
      o.maxTimeS = static_cast<int>(v);
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty() || rest.back().rfind("--", 0) == 0) {
    std::fprintf(stderr, "box-emulator: no image given\n");
    return BoxUsage;
  }
  o.image = rest.back();
  rest.pop_back();
  o.roleArgs = rest;
  return 0;
}

TTerminateSignal* g_Stop = nullptr;

void OnSignal(int) {
  if (g_Stop != nullptr) g_Stop->Raise();
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (int status = Parse(argc, argv, o); status != 0) return status;

  // The tool's end of the line: our own pseudo-terminal, or a real device.
  TPtyPair outer;
  TSerialPort device;
  int outerFd = -1;
  if (o.device.empty()) {
    std::string error;
    if (!outer.Create(&error)) {
      std::fprintf(stderr, "box-emulator: %s\n", error.c_str());
      return BoxUsage;
    }
    outerFd = outer.MasterFd();
    // The strict box learns that the tool has gone from the hang-up this leaves visible.
    if (o.strict) outer.CloseSlave();
  } else {
    if (!device.Open(o.device, o.baud > 0 ? o.baud : kLineBaud)) {
      std::fprintf(stderr, "box-emulator: %s\n", device.LastError().c_str());
      return BoxUsage;
    }
    outerFd = device.Device()->fd;
  }

  // The box's end: a second pair, joined to the first through the (paced, faulty) line.
  TPtyPair inner;
  std::string error;
  if (!inner.Create(&error)) {
    std::fprintf(stderr, "box-emulator: %s\n", error.c_str());
    return BoxUsage;
  }
  TLineRelay relay(outerFd, inner.MasterFd(), o.baud, o.faults, o.faults, o.seed);
  relay.Start();

  TTerminateSignal stop;
  g_Stop = &stop;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TSerialPort box;
  if (!box.Open(inner.SlavePath())) {
    std::fprintf(stderr, "box-emulator: %s\n", box.LastError().c_str());
    return BoxUsage;
  }
  box.SetTerminateSignal(&stop);

  if (o.device.empty()) {
    std::printf("PTY %s\n", outer.SlavePath().c_str());
    std::fflush(stdout);
  }

  std::atomic<bool> timedOut{false};
  TTerminateSignal done;
  std::thread watchdog([&] {
    if (!done.SleepFor(o.maxTimeS * 1000)) {
      timedOut = true;
      stop.Raise();
    }
  });

  // Whether the tool has opened its end of our pseudo-terminal and closed it again: the
  // master shows a hang-up while nobody has the slave open.
  std::atomic<bool> toolGone{false};
  std::atomic<bool> lineClosed{false};
  std::thread lineWatch;
  if (o.strict && o.device.empty()) {
    lineWatch = std::thread([&] {
      bool opened = false;
      while (!lineClosed && !done.SleepFor(20)) {
        pollfd p{outer.MasterFd(), 0, 0};
        const bool nobodyThere = poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
        if (!nobodyThere) opened = true;
        if (opened && nobodyThere) toolGone = true;
      }
    });
  }
  auto stopLineWatch = [&] {
    lineClosed = true;
    if (lineWatch.joinable()) lineWatch.join();
  };

  bool hungUp = false;
  auto hangUp = [&] {
    // The tool's reads must see the hang-up, so its end itself goes: the relay first, then
    // the master (or the device) it relays from.
    stopLineWatch();
    relay.Stop();
    if (o.device.empty()) {
      outer.Close();
    } else {
      device.Close();
    }
    hungUp = true;
  };
  TBoxContext context{box,   o.roleArgs, o.image, o.verbose, &stop, [&] { return toolGone.load(); },
                      hangUp};
  const TBoxRole* role = FindBoxRole(o.role, o.strict);
  int status = BoxUsage;
  if (role != nullptr) {
    status = role->run(context);
  } else {
    std::fprintf(stderr, "box-emulator: no %sbox is built for the role '%s'\n",
                 o.strict ? "strict " : "", o.role.c_str());
  }

  done.Raise();
  watchdog.join();
  stopLineWatch();
  if (!hungUp) {
    // Let the last bytes (an END, a ZFIN answer) cross the line before it is cut.
    box.Purge();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < settle) {
      const TLineStats s = relay.BToA();
      std::this_thread::sleep_for(std::chrono::milliseconds(o.baud > 0 ? 20 : 5));
      if (relay.BToA().bytes == s.bytes) break;
    }
  }
  relay.Stop();

  if (o.stats) {
    const TLineStats toBox = relay.AToB();
    const TLineStats toTool = relay.BToA();
    std::printf("LINE tool_to_box=%llu box_to_tool=%llu flipped=%llu dropped=%llu\n",
                static_cast<unsigned long long>(toBox.bytes),
                static_cast<unsigned long long>(toTool.bytes),
                static_cast<unsigned long long>(toBox.flippedBits + toTool.flippedBits),
                static_cast<unsigned long long>(toBox.dropped + toTool.dropped));
    std::fflush(stdout);
  }
  if (timedOut) {
    std::fprintf(stderr, "box-emulator: gave up after %d s\n", o.maxTimeS);
    return BoxTimedOut;
  }
  return status;
}

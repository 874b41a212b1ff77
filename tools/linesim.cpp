// linesim: a serial line between two programs. It makes two pseudo-terminals, prints their
// paths ("A <path>", "B <path>"), and relays bytes both ways, paced at a baud rate (10
// bits per byte) or unpaced, flipping bits and dropping bytes at the given rates.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/pty_pair.h"
#include "platform/terminate_signal.h"
#include "tools/line/line_relay.h"

namespace {

// Stays null until main has built its stop signal; after that, OnSignal raises that signal.
TTerminateSignal* g_Stop = nullptr;
// Installed for SIGINT and SIGTERM. Raising the signal ends main's wait, and main then stops the
// relay and prints the counts.
void OnSignal(int) {
  if (g_Stop != nullptr) g_Stop->Raise();
}

void Usage() {
  std::printf(
      "usage: linesim [--baud N] [--ber R] [--drop R] [--seed N] [--time S]\n"
      "Relays between the two printed pseudo-terminals until SIGINT/SIGTERM or --time\n"
      "seconds, then prints the bytes carried each way and the faults added.\n");
}

}  // namespace

int main(int argc, char** argv) {
  int baud = 0;
  TLineFaults faults;
  uint64_t seed = 1;
  double seconds = 0;
  // Every option takes a value, so each flag uses up the next argument; a flag at the end with no
  // value is a usage error.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    // The end of the text is not checked, so a value that does not parse reads as 0: for --baud
    // that means unpaced, and for --time it means run until signalled. Baud and seed are truncated
    // from the double.
    const double v = std::strtod(argv[++i], nullptr);
    if (a == "--baud")
      baud = static_cast<int>(v);
    else if (a == "--ber")
      faults.bitErrorRate = v;
    else if (a == "--drop")
      faults.dropRate = v;
    else if (a == "--seed")
      seed = static_cast<uint64_t>(v);
    else if (a == "--time")
      seconds = v;
    else {
      Usage();
      return 2;
    }
  }
  // The relay joins the two master sides; the programs under test open the slave paths printed
  // below.
  TPtyPair a, b;
  std::string error;
  if (!a.Create(&error) || !b.Create(&error)) {
    std::fprintf(stderr, "linesim: %s\n", error.c_str());
    return 1;
  }
  TTerminateSignal stop;
  g_Stop = &stop;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // Both directions get the same fault settings, and the relay turns the one seed into a different
  // generator seed for each direction.
  TLineRelay relay(a.MasterFd(), b.MasterFd(), baud, faults, faults, seed);
  relay.Start();
  std::printf("A %s\nB %s\n", a.SlavePath().c_str(), b.SlavePath().c_str());
  std::fflush(stdout);
  // The time is given in milliseconds, and -1 waits with no limit; --time 2.5, for example, waits
  // 2500 ms.
  stop.SleepFor(seconds > 0 ? static_cast<int>(seconds * 1000) : -1);
  relay.Stop();
  // The flipped and dropped figures are sums over both directions.
  const TLineStats ab = relay.AToB(), ba = relay.BToA();
  std::printf("LINE a_to_b=%llu b_to_a=%llu flipped=%llu dropped=%llu\n",
              static_cast<unsigned long long>(ab.bytes), static_cast<unsigned long long>(ba.bytes),
              static_cast<unsigned long long>(ab.flippedBits + ba.flippedBits),
              static_cast<unsigned long long>(ab.dropped + ba.dropped));
  return 0;
}

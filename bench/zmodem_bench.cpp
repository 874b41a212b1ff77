// A 64 KB buffer from the ZModem sender to the ZModem receiver over pseudo-terminals joined
// by the line relay: unpaced (rate and CPU) and paced at 19200 baud (time against the time
// the line needs for every byte that crossed it, either way).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"
#include "tools/line/line_relay.h"
#include "zmodem/zmodem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSize = 65536;
constexpr int kBaud = 19200;
constexpr double kGoalRatio = 1.03;

// CPU time of the calling thread only, user plus system, so each side must measure itself on the
// thread that runs it; summed microseconds over a million are simply carried into the fraction by
// the division.
double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TResult {
  bool ok = false;
  double seconds = 0;
  double senderCpu = 0, receiverCpu = 0;
  // Read from the relay's counters after Stop, so it counts the protocol's headers and
  // acknowledgements as well as the payload.
  uint64_t lineBytes = 0;  // both directions
};

// Returns ok only when both ports came up, the sender returned 0, the receiver returned exactly
// kSize and the bytes match; any early return leaves ok false and the figures at zero.
TResult RunOnce(int baud, const std::vector<uint8_t>& data) {
  TResult r;
  TPtyPair a, b;
  if (!a.Create() || !b.Create()) return r;
  TLineRelay relay(a.MasterFd(), b.MasterFd(), baud, {}, {}, 1);
  relay.Start();
  TSerialPort sendPort, receivePort;
  if (!sendPort.Open(a.SlavePath(), kBaud) || !receivePort.Open(b.SlavePath(), kBaud)) return r;
  TZModem sender(sendPort), receiver(receivePort);
  std::vector<uint8_t> buffer(kSize);

  int sent = -1, received = -1;
  const auto start = Clock::now();
  // The sender runs on its own thread so both ends talk at once; it writes sent and senderCpu
  // through the reference capture, which is why they are read only after join.
  std::thread t([&] {
    const double cpu = ThreadCpuSeconds();
    sent = sender.ZSendBuffer(data.data(), uint32_t(data.size()), 400);
    r.senderCpu = ThreadCpuSeconds() - cpu;
  });
  const double cpu = ThreadCpuSeconds();
  // The receiver runs on the main thread, so its CPU figure is taken here and not inside the
  // lambda.
  received = receiver.ZReceiveBuffer(buffer.data(), kSize, 900);
  r.receiverCpu = ThreadCpuSeconds() - cpu;
  t.join();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Stopped only after both sides have returned, so no byte in flight is missed by the counts
  // taken next.
  relay.Stop();
  r.lineBytes = relay.AToB().bytes + relay.BToA().bytes;
  r.ok = sent == 0 && received == int(kSize) && buffer == data;
  if (!r.ok) std::printf("  transfer failed: sent %d, received %d\n", sent, received);
  return r;
}

}  // namespace

int main() {
  // Fixed-seed linear congruential fill, so every run sends the same bytes; the shift keeps bits
  // 16 to 23 of the state.
  std::vector<uint8_t> data(kSize);
  uint32_t x = 12345;
  for (auto& v : data) {
    x = x * 1103515245u + 12345u;
    v = uint8_t(x >> 16);
  }
  int status = 0;

  std::printf("ZModem, %u bytes, unpaced (best of 5):\n", kSize);
  TResult best;
  // The first failed run ends the unpaced series with status 1; the best run found before it is
  // still printed.
  for (int i = 0; i < 5; ++i) {
    const TResult r = RunOnce(0, data);
    if (!r.ok) {
      status = 1;
      break;
    }
    if (!best.ok || r.seconds < best.seconds) best = r;
  }
  if (best.ok) {
    std::printf("  %.3f s, %.0f bytes/s, CPU sender %.3f s, receiver %.3f s, %llu line bytes\n",
                best.seconds, kSize / best.seconds, best.senderCpu, best.receiverCpu,
                (unsigned long long)best.lineBytes);
  }

  std::printf("ZModem, %u bytes, paced at %d baud:\n", kSize, kBaud);
  const TResult paced = RunOnce(kBaud, data);
  if (!paced.ok) return 1;
  // Ten bit times per line byte: 70000 line bytes at 19200 baud would need 70000 * 10 / 19200 =
  // 36.46 s, and a transfer taking 37.2 s gives ratio 1.020, inside the goal.
  const double lineSeconds = double(paced.lineBytes) * 10.0 / kBaud;
  const double ratio = paced.seconds / lineSeconds;
  std::printf("  %.3f s for %llu line bytes (line time %.3f s): ratio %.4f (goal <= %.2f) %s\n",
              paced.seconds, (unsigned long long)paced.lineBytes, lineSeconds, ratio, kGoalRatio,
              ratio <= kGoalRatio ? "met" : "MISSED");
  std::printf("  CPU sender %.3f s, receiver %.3f s\n", paced.senderCpu, paced.receiverCpu);
  return status;
}

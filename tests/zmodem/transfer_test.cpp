// Sender against receiver over a real serial line: two pseudo-terminals joined by the line
// relay, each engine on its own thread with a TSerialPort, as the tool meets a box.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/pty_pair.h"
#include "platform/serial_port.h"
#include "tests/zmodem/zmodem_wire.h"
#include "tools/line/line_relay.h"
#include "zmodem/zmodem.h"

namespace {

using Bytes = TWire::Bytes;

// Two serial ports at the two ends of one line.
class TLine {
 public:
  TLine(TLineFaults aToB = {}, TLineFaults bToA = {}, uint64_t seed = 1) {
    std::string error;
    ok = m_A.Create(&error) && m_B.Create(&error);
    if (!ok) {
      ADD_FAILURE() << error;
      return;
    }
    m_Relay = std::make_unique<TLineRelay>(m_A.MasterFd(), m_B.MasterFd(), 0, aToB, bToA, seed);
    m_Relay->Start();
    ok = a.Open(m_A.SlavePath()) && b.Open(m_B.SlavePath());
    if (!ok) ADD_FAILURE() << a.LastError() << b.LastError();
  }
  ~TLine() {
    if (m_Relay) m_Relay->Stop();
  }
  TLineStats AToB() const { return m_Relay->AToB(); }
  TLineStats BToA() const { return m_Relay->BToA(); }

  bool ok = false;
  TSerialPort a, b;

 private:
  TPtyPair m_A, m_B;
  std::unique_ptr<TLineRelay> m_Relay;
};

struct TOutcome {
  int sent;
  int received;
  uint32_t count;  // bytes the receiver stored
  Bytes buffer;
};

// `sender` sends `data`; `receiver` takes it into a buffer of `capacity`.
TOutcome Transfer(TZModem& sender, TZModem& receiver, const Bytes& data, uint32_t capacity) {
  TOutcome o{};
  std::thread t([&] { o.sent = sender.ZSendBuffer(data.data(), uint32_t(data.size()), 400); });
  o.buffer.assign(capacity, 0xEE);
  o.received = receiver.ZReceiveBuffer(o.buffer.data(), capacity, 900);
  t.join();
  o.count = receiver.LastReceiveCount();
  return o;
}

TEST(ZModemTransfer, SizesOverAClearLine) {
  for (uint32_t size : {0u, 1u, 127u, 128u, 512u, 1000u, 65536u}) {
    TLine line;
    ASSERT_TRUE(line.ok);
    TZModem sender(line.a), receiver(line.b);
    const Bytes data = TWire::Pattern(size, size + 1);
    const TOutcome o = Transfer(sender, receiver, data, 65536);
    EXPECT_EQ(o.sent, 0) << size;
    EXPECT_EQ(o.received, int(size)) << size;
    ASSERT_EQ(o.count, size);
    EXPECT_TRUE(TWire::Slice(o.buffer, 0, size) == data) << size;
  }
}

TEST(ZModemTransfer, RequestAndAnswerOnOneEngine) {
  // The tool's side receives a request and answers it on the same engine, as the
  // request dialogue does; then the box side refuses an answer that is too large.
  TLine line;
  ASSERT_TRUE(line.ok);
  TZModem tool(line.a), box(line.b);
  const Bytes request = {0x01, 0x00, 0x00, 0x00};
  const Bytes answer = TWire::Pattern(5000, 77);

  TOutcome first = Transfer(box, tool, request, 1024);
  EXPECT_EQ(first.sent, 0);
  EXPECT_EQ(first.received, 4);
  EXPECT_TRUE(TWire::Slice(first.buffer, 0, 4) == request);

  TOutcome second = Transfer(tool, box, answer, 8192);
  EXPECT_EQ(second.sent, 0);
  EXPECT_EQ(second.received, 5000);
  EXPECT_TRUE(TWire::Slice(second.buffer, 0, 5000) == answer);

  // Refused: the sender counts it as delivered, the receiver reports -1.
  TOutcome third = Transfer(tool, box, answer, 1024);
  EXPECT_EQ(third.sent, 0);
  EXPECT_EQ(third.received, -1);
  EXPECT_EQ(third.count, 0u);
}

TEST(ZModemTransfer, DamagedLineDeliversIntact) {
  // Rates of about one fault per transfer over a real line: some runs meet none, the
  // others recover. Never a wrong byte, and never a file the sender calls delivered that
  // the receiver did not take.
  struct TCase {
    const char* what;
    TLineFaults faults;
  };
  const TCase kinds[] = {
      {"flipped bits", {3e-5, 0}},
      {"dropped bytes", {0, 2e-4}},
      {"both", {2e-5, 1e-4}},
  };
  int clean = 0, recovered = 0, failed = 0;
  for (const TCase& k : kinds) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      TLine line(k.faults, k.faults, seed);
      ASSERT_TRUE(line.ok);
      TZModem sender(line.a), receiver(line.b);
      // Short waits keep the failed runs short; the rules stay the same.
      sender.SetReceiveTimeout(10);
      receiver.SetReceiveTimeout(10);
      const uint32_t size = 3000;
      const Bytes data = TWire::Pattern(size, uint32_t(seed));
      const TOutcome o = Transfer(sender, receiver, data, 65536);
      const TLineStats ab = line.AToB(), ba = line.BToA();
      const uint64_t faults = ab.flippedBits + ba.flippedBits + ab.dropped + ba.dropped;
      const std::string where = std::string(k.what) + " seed " + std::to_string(seed);
      if (o.received > 0) {
        // Success: the count, or 2 for a file that came with a time-out on the way.
        ++(faults > 0 ? recovered : clean);
        EXPECT_EQ(o.count, size) << where;
        EXPECT_TRUE(TWire::Slice(o.buffer, 0, o.count) == TWire::Slice(data, 0, o.count)) << where;
        if (o.received != 2) {
          EXPECT_EQ(o.received, int(size)) << where;
        }
      } else {
        ++failed;
        EXPECT_EQ(o.received, -1) << where;
        EXPECT_GT(faults, 0u) << where;
      }
      // The sender may call the file delivered only when it was.
      if (o.sent == 0) {
        EXPECT_GT(o.received, 0) << where;
      }
      std::printf("%-14s seed %llu: sent %d received %d (bits %llu/%llu, drops %llu/%llu)\n",
                  k.what, (unsigned long long)seed, o.sent, o.received,
                  (unsigned long long)ab.flippedBits, (unsigned long long)ba.flippedBits,
                  (unsigned long long)ab.dropped, (unsigned long long)ba.dropped);
    }
  }
  std::printf("clean %d, recovered %d, failed %d\n", clean, recovered, failed);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(recovered, 0);  // the line did damage some runs
}

}  // namespace

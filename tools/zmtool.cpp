// zmtool: one ZModem file over a serial device, with the tool's own engine. It lets the
// engine be tried against a box or another ZModem program without the rest of the tool.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "zmodem/zmodem.h"

namespace {

// Exit statuses.
enum : int {
  // main returns exactly one of these; Send and Receive turn engine results into them.
  ExitOk = 0,
  ExitSendFailed = 1,       // ZSendBuffer reported 1
  ExitReceiveTimedOut = 2,  // ZReceiveBuffer reported 2: the file came, a wait timed out
  ExitReceiveFailed = 3,    // ZReceiveBuffer reported -1: failure or refused file
  ExitUsage = 4,
  ExitIo = 5,  // the device, the input or the output file could not be used
};

// Used when --capacity is absent, and also printed in the help text.
constexpr uint32_t kDefaultCapacity = 65536;

void PrintHelp(FILE* to) {
  std::fprintf(to,
               "usage: zmtool send FILE -d DEVICE\n"
               "       zmtool receive OUT -d DEVICE [--capacity N]\n"
               "\n"
               "Moves one file as one ZModem transfer over a serial device at %d baud.\n"
               "  send      delivers FILE; the receiver may also skip or refuse it\n"
               "  receive   takes one file into a buffer of N bytes (default %u) and\n"
               "            writes it to OUT; a larger announced file is refused\n"
               "  -d, --device DEVICE   a device path, or COM1: to COM4:\n"
               "  --capacity N          receive buffer size in bytes\n"
               "  -h, --help            this text\n"
               "\n"
               "Exit status:\n"
               "  0  done (received: the bytes are in OUT; 0 bytes when none came)\n"
               "  1  send failed (engine result 1)\n"
               "  2  receive: the file came but a wait timed out on the way (engine result 2);\n"
               "     the bytes received are written to OUT\n"
               "  3  receive failed or the file was refused (engine result -1)\n"
               "  4  usage error\n"
               "  5  device or file error\n",
               kLineBaud, kDefaultCapacity);
}

// Filled by ParseOptions. command is "send" or "receive", file is the input or output path, and
// device is never empty after a successful parse.
struct TOptions {
  std::string command;
  std::string file;
  std::string device;
  uint32_t capacity = kDefaultCapacity;
};

// False with a message on stderr when the command line is not usable.
bool ParseOptions(int argc, char** argv, TOptions& o, bool& help) {
  // Words that are not options, kept in order; exactly two are required, the command and then its
  // path.
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help returns as soon as it is seen and later arguments are not checked; an invalid argument
    // before it has already failed.
    if (a == "-h" || a == "--help") {
      help = true;
      return true;
    }
    if (a == "-d" || a == "--device" || a == "--capacity") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zmtool: %s needs a value\n", a.c_str());
        return false;
      }
      // The next argument is taken whatever it looks like, so "-d --capacity" sets the device to
      // "--capacity".
      const std::string v = argv[++i];
      if (a == "--capacity") {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
        // This rejects empty text, trailing characters, range errors, values above 0x7FFFFFFF and
        // any leading minus, which strtoull would otherwise negate and wrap. Zero is accepted.
        if (v.empty() || *end != 0 || errno != 0 || n > 0x7FFFFFFFull || v[0] == '-') {
          std::fprintf(stderr, "zmtool: bad capacity '%s'\n", v.c_str());
          return false;
        }
        o.capacity = static_cast<uint32_t>(n);
      } else {
        o.device = v;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zmtool: unknown option %s\n", a.c_str());
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2 || (positional[0] != "send" && positional[0] != "receive")) {
    std::fprintf(stderr, "zmtool: expected 'send FILE' or 'receive OUT' (see --help)\n");
    return false;
  }
  // This is checked after the positional words, so a wrong command is reported first.
  if (o.device.empty()) {
    std::fprintf(stderr, "zmtool: no device given (-d DEVICE)\n");
    return false;
  }
  o.command = positional[0];
  o.file = positional[1];
  return true;
}

// Reads the whole file into memory and hands it to the engine in one call. Only result 0 counts as
// success; every other value, not just 1, gives ExitSendFailed.
int Send(TZModem& engine, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zmtool: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return ExitIo;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // The size check keeps the uint32_t cast below from truncating.
  if (in.bad() || data.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "zmtool: cannot read %s\n", path.c_str());
    return ExitIo;
  }
  const int result = engine.ZSendBuffer(data.data(), static_cast<uint32_t>(data.size()), 0);
  if (result != 0) {
    std::fprintf(stderr, "zmtool: send failed (engine result %d)\n", result);
    return ExitSendFailed;
  }
  std::printf("sent %zu bytes\n", data.size());
  return ExitOk;
}

// The buffer is zero-filled and has exactly capacity bytes, so a capacity of 0 passes an empty
// buffer. A negative result writes nothing, while results 0 and 2 both write the received bytes to
// the output, replacing any earlier file.
int Receive(TZModem& engine, const std::string& path, uint32_t capacity) {
  std::vector<uint8_t> buffer(capacity);
  const int result = engine.ZReceiveBuffer(buffer.data(), capacity, 0);
  if (result < 0) {
    std::fprintf(stderr, "zmtool: receive failed or file refused (engine result %d)\n", result);
    return ExitReceiveFailed;
  }
  // The byte count comes from the engine after the call, not from its result.
  const uint32_t count = engine.LastReceiveCount();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(buffer.data()), count);
  out.close();
  // close flushes the stream, so testing it afterwards catches both a failed open and a failed
  // write.
  if (!out) {
    std::fprintf(stderr, "zmtool: cannot write %s\n", path.c_str());
    return ExitIo;
  }
  if (result == 2) {
    std::fprintf(stderr, "zmtool: received %u bytes, but a wait timed out (engine result 2)\n",
                 count);
    return ExitReceiveTimedOut;
  }
  std::printf("received %u bytes\n", count);
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Options.
  TOptions options;
  bool help = false;
  if (!ParseOptions(argc, argv, options, help)) return ExitUsage;
  if (help) {
    PrintHelp(stdout);
    return ExitOk;
  }

  // The device.
  TSerialPort port;
  // The baud rate is fixed at kLineBaud; no option changes it.
  if (!port.Open(options.device, kLineBaud)) {
    std::fprintf(stderr, "zmtool: %s\n", port.LastError().c_str());
    return ExitIo;
  }
  TZModem engine(port);

  // The transfer.
  const int status = options.command == "send" ? Send(engine, options.file)
                                               : Receive(engine, options.file, options.capacity);
  // Runs whatever the transfer's status, on every path after the port opened.
  engine.ZClosePort();
  return status;
}

/*
 * Turns a failed session into the error page's reason and advice lines, in the words of either the
 * window or the command line. DescribeFailure looks first at what the session recorded about its
 * line. A port that would not open, a device that went away or a box that fell silent each give
 * the line's own reason, with advice picked from the open error number or from a fixed text. Only
 * when the line shows no fault does the failure kind select a row of kKinds, except Unsupported,
 * whose text is built from the table of transfer methods. Each piece of advice is a TAdvice pair,
 * and For picks its half by face.
 */
#include "wizard/failure_help.h"

#include <cctype>
#include <cerrno>

#include "platform/serial_port.h"
#include "wizard/methods.h"

namespace {

// One piece of advice in the words of each face.
struct TAdvice {
  const char* window;
  const char* commandLine;
};

// Any face other than Window gets the command-line half.
const char* For(const TAdvice& advice, TFace face) {
  return face == TFace::Window ? advice.window : advice.commandLine;
}

// Shared by the BoxSilent kind and by a line that fell silent, so both give the same advice.
const TAdvice kCheckCable = {
    "Check the serial cable, then press Herstarten and plug the box in again when asked.",
    "Check the serial cable, then start brevant-cli again and plug the box in again when "
    "asked."};

struct TKindRow {
  TFailureKind kind;
  const char* reason;
  TAdvice advice;
};

// DescribeFailure takes the first row whose kind matches. Unsupported has no row because its text
// is built from the methods, and any kind without a row gets kNoKind with an empty reason.
const TKindRow kKinds[] = {
    {TFailureKind::PortOpen,
     "The port could not be opened.",
     {"Choose the device of your cable on the port page; the log (Logboek) says why.",
      "Choose the device of your cable with -p or -d; the log (-v) says why."}},
    {TFailureKind::LineFailed,
     "Too many faults on the line.",
     {"Check the serial cable and its plugs, keep it away from mains cables, then press "
      "Herstarten.",
      "Check the serial cable and its plugs, keep it away from mains cables, then start "
      "brevant-cli again."}},
    {TFailureKind::BoxSilent, "The box stopped answering.", kCheckCable},
    {TFailureKind::Protocol,
     "The box did not keep to the download's protocol.",
     {"Press Herstarten and plug the box in again when asked; if it happens again, check that "
      "the image is meant for this box and save the log (Logboek).",
      "Start brevant-cli again and plug the box in again when asked; if it happens again, "
      "check that the image is meant for this box and save the log (-v)."}},
    {TFailureKind::WrongImage,
     "The image is not one this box takes.",
     {"Choose the image meant for this box, then press Herstarten.",
      "Choose the image meant for this box, then start brevant-cli again."}},
    {TFailureKind::ImageBroken,
     "The image could not be read, or it is no valid image.",
     {"Check the file, then press Herstarten and choose it again.",
      "Check the file, then start brevant-cli again with it."}},
    {TFailureKind::WorkSpace,
     "A work file of the download could not be written or read.",
     {"Check the free space of the temporary directory (TMPDIR), then press Herstarten.",
      "Check the free space of the temporary directory (TMPDIR), then start brevant-cli "
      "again."}},
    {TFailureKind::Aborted,
     "The download was stopped.",
     {"Press Herstarten and plug the box in again when asked: it must start over.",
      "Start brevant-cli again and plug the box in again when asked: it must start over."}},
    {TFailureKind::Internal,
     "The tool ran into a fault of its own.",
     {"Save the log (Logboek) and send it; press Herstarten to try again.",
      "Save the log (-v) and send it; start brevant-cli again to try again."}},
};

const TAdvice kNoKind = {"Open the log (Logboek) for details, then press Herstarten.",
                         "Run brevant-cli again with -v for details."};

// Why a device would not open, by the system's error number.
struct TOpenRow {
  int err;
  TAdvice advice;
};

// Shared by ENOENT, ENXIO and ENODEV, which all get the same words.
const TAdvice kDeviceMissing = {
    "The device is not there: check that the adapter is plugged in, then choose its device on "
    "the port page.",
    "The device is not there: check that the adapter is plugged in, then choose its device "
    "with -p or -d."};

// Searched in order, after OpenAdvice has handled the access and empty-device cases; an error
// number that is not listed gets kOtherDevice.
const TOpenRow kOpenRows[] = {
    {ENOENT, kDeviceMissing},
    {ENXIO, kDeviceMissing},
    {ENODEV, kDeviceMissing},
    {EBUSY,
     {"Another program is using the device: close it, then press Herstarten.",
      "Another program is using the device: close it, then start brevant-cli again."}},
    {EIO,
     {"No serial port answers behind this device: choose another device on the port page.",
      "No serial port answers behind this device: choose another device with -p or -d."}},
    {ENOTTY,
     {"This is not a serial device: choose another device on the port page.",
      "This is not a serial device: choose another device with -p or -d."}},
};

const TAdvice kNoPortName = {"Choose one of Com 1: to Com 4: on the port page.",
                             "Choose one of COM1: to COM4: with -p, or a device with -d."};
const TAdvice kOtherDevice = {
    "Choose another device on the port page, then press Herstarten.",
    "Choose another device with -p or -d, then start brevant-cli again."};
const TAdvice kDeviceGone = {
    "The adapter was pulled out or failed: check the adapter and its cable, then press "
    "Herstarten and choose its device again.",
    "The adapter was pulled out or failed: check the adapter and its cable, then start "
    "brevant-cli again with its device."};

// Capitalises the first byte and adds a full stop, so "abc" becomes "Abc."; an empty text becomes
// just ".".
std::string Sentence(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

// Access errors come first and give the same sentence for both faces, since their text comes from
// AccessAdvice and the face is not consulted.
std::string OpenAdvice(const TLineStatus_t& line, TFace face) {
  if (line.openErrno == EACCES || line.openErrno == EPERM) {
    return Sentence(AccessAdvice(line.device));
  }
  // A port name that stands for no device.
  if (line.openErrno == ENODEV && line.device.empty()) return For(kNoPortName, face);
  for (const TOpenRow& row : kOpenRows) {
    if (row.err == line.openErrno) return For(row.advice, face);
  }
  return For(kOtherDevice, face);
}

// ".dl and .bin", from the table of methods, so that a new method is named too.
std::string Suffixes(const char* lastJoin) {
  std::string text;
  const auto methods = TransferMethods();
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) text += i + 1 == methods.size() ? lastJoin : ", ";
    text += methods[i].suffix;
  }
  return text;
}

}  // namespace

TFailureHelp DescribeFailure(TFailureKind kind, const TLineStatus_t& line, TFace face) {
  // A fault recorded on the line wins over the kind, and its reason is the line's own text.
  switch (line.fault) {
    case TLineFault::OpenFailed:
      return {line.reason, OpenAdvice(line, face)};
    case TLineFault::DeviceGone:
      return {line.reason, For(kDeviceGone, face)};
    case TLineFault::BoxSilent:
      // With 512 bytes received, the reason ends " after 512 bytes"; with none, it says nothing
      // came at all.
      return {line.received == 0
                  ? line.reason + ": nothing came from it at all"
                  : line.reason + " after " + std::to_string(line.received) + " bytes",
              For(kCheckCable, face)};
    case TLineFault::None:
      break;
  }
  // Reason and advice are the same for both faces.
  if (kind == TFailureKind::Unsupported) {
    return {"Only " + Suffixes(" and ") + " images can be downloaded.",
            "Choose a " + Suffixes(" or ") + " image."};
  }
  for (const TKindRow& row : kKinds) {
    if (row.kind == kind) return {row.reason, For(row.advice, face)};
  }
  return {"", For(kNoKind, face)};
}

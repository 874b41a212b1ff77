#include "wizard/wizard.h"

#include <cctype>
#include <cstring>

#include "platform/file_snapshot.h"
#include "platform/serial_port.h"
#include "wizard/methods.h"

int GetFileKind(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return FileKindUnsupported;
  // A dot that belongs to a directory name gives the file no suffix.
  if (fileName.find_first_of(R"(/\)", dot) != std::string_view::npos) return FileKindUnsupported;
  std::string suffix(fileName.substr(dot, 4));
  while (!suffix.empty() && static_cast<unsigned char>(suffix.back()) <= ' ') suffix.pop_back();
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TTransferMethod& m : TransferMethods()) {
    if (suffix == m.suffix) return m.kind;
  }
  return FileKindUnsupported;
}

std::optional<TWizardMessage> CheckImageFile(const std::string& fileName) {
  using TIcon = TWizardMessage::TIcon;
  if (fileName.empty()) {
    return TWizardMessage{
        "You have to choose a file to download first!\n\nUse the 'Browse' button or 'Open' in "
        "the 'File' menu.",
        "File", TIcon::Information};
  }
  // Only a regular file the user may read, found out without blocking: a named pipe given as
  // the image must not freeze the window in its open.
  std::string reason;
  if (!ProbeRegularFile(fileName, &reason)) {
    return TWizardMessage{"Error on open file '" + fileName + "'\n\n" + reason, "Error",
                          TIcon::Error};
  }
  if (GetFileKind(fileName) == FileKindUnsupported) {
    return TWizardMessage{"Unsupported file type", "Error", TIcon::Error};
  }
  return std::nullopt;
}

std::string MakePortName(int portIndex) {
  return "COM" + std::to_string(portIndex + 1) + ":";
}

std::string LineLabel(const TLineStatus_t& line) {
  if (line.device.empty()) return line.portName;
  if (line.portName.empty() || line.portName == line.device) return line.device;
  return line.portName + " = " + line.device;
}

std::unique_ptr<TBrevant> CreateSession(int fileKind, const TSessionContext& context,
                                        bool simulate) {
  const TTransferMethod* method = MethodOfKind(fileKind);
  if (method == nullptr) return nullptr;
  // Asked for the simulation: the base class's simulated download, for any kind.
  if (simulate) return std::make_unique<TBrevant>(context);
  return method->createSession(context);
}

TDownloadStart StartDownload(const std::string& fileName, const std::string& portName,
                             const TSessionContext& context, bool simulate) {
  TDownloadStart result;
  std::unique_ptr<TBrevant> session = CreateSession(GetFileKind(fileName), context, simulate);
  if (!session) {
    result.errorText = kUnsupportedSuffixText;
    return result;
  }
  SetCurrentSession(session.get());
  if (session->Init(fileName, portName) == 0) {
    session->GetError(result.errorText);
    result.line = session->GetLine();
    // The session is destroyed here, never started: nothing may reach it any more.
    SetCurrentSession(nullptr);
    return result;
  }
  result.session = std::move(session);
  return result;
}

TSessionView ReadSession(TBrevant& session) {
  session.PublishLineCounts();
  TSessionView view;
  view.state = session.GetState();
  view.status = StateText(view.state);
  switch (view.state) {
    case StateWaiting:
      view.page = TWizardPage::WaitForResponse;
      break;
    case StateDownloading:
      view.page = TWizardPage::Downloading;
      break;
    case StateOk:
      view.page = TWizardPage::Ok;
      break;
    case StateError:
      view.page = TWizardPage::Error;
      session.GetError(view.errorText);
      break;
    case StateAborted:
      view.page = TWizardPage::Error;
      view.errorText = kAbortedText;
      break;
    default:
      break;
  }
  session.CopyProgress(view.progress);
  view.line = session.GetLine();
  if (view.state == StateDownloading && view.line.toSend > 0) {
    const uint64_t left = view.line.toSend > view.line.sent ? view.line.toSend - view.line.sent : 0;
    view.timeLeft = TimeLeftText(left, view.line.bytesPerSecond);
  }
  view.final = IsFinalState(view.state);
  return view;
}

std::string TimeLeftText(uint64_t bytesLeft, int32_t bytesPerSecond) {
  if (bytesPerSecond <= 0) return {};
  // Retries and the box's own pauses make the last bytes take longer than the estimate.
  if (bytesLeft == 0) return "almost done";
  const auto rate = static_cast<uint64_t>(bytesPerSecond);
  const uint64_t seconds = bytesLeft / rate + (bytesLeft % rate != 0 ? 1 : 0);
  if (seconds < 60) return "less than a minute left";
  const uint64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  std::string text = "about " + std::to_string(minutes / 60) + " h";
  if (minutes % 60 != 0) text += " " + std::to_string(minutes % 60) + " min";
  return text + " left";
}

namespace {

const char* const kCheckCable =
    "Check the serial cable, then press Herstarten and plug the box in again when asked.";
const char* const kCheckImage = "Check the file, then press Herstarten and choose it again.";
const char* const kCheckWorkSpace =
    "Check the free space of the temporary directory (TMPDIR), then press Herstarten.";

// Error texts by how they begin, for failures the line has nothing to say about.
struct TAdviceRow {
  const char* start;
  const char* reason;
  const char* advice;
};
const TAdviceRow kAdvice[] = {
    {"Open COM", "The port could not be opened.",
     "Choose the device of your cable on the port page; the log (Logboek) says why."},
    {"Can't open", "The port could not be opened.",
     "Choose the device of your cable on the port page; the log (Logboek) says why."},
    {"Unable to open ", "The image could not be read as a .dl image.", kCheckImage},
    {"Could not open the input file", "The .bin image could not be read.", kCheckImage},
    {"Could not create", "A work file of the download could not be written.", kCheckWorkSpace},
    {"Image too large", "The .bin image holds more than the box takes.",
     "Choose the image meant for this box."},
    {"dsmcc 0050:", "The box sent a message this tool does not understand.", kCheckCable},
    {"dsmcc 0051:", "The box sent a message this tool does not understand.", kCheckCable},
    {"dsmcc 0052:", "The box sent a message this tool does not understand.", kCheckCable},
    {"dsmcc 0058:", "A request of the box came damaged.", kCheckCable},
    {"dsmcc 0053:", "The box asked for other software than this image.",
     "Choose the image meant for this box, then press Herstarten."},
    {"dsmcc 0059:", "The box asked for blocks too small to carry data.",
     "Check that the image is meant for this box, then press Herstarten."},
    {"dsmcc 0110:", "The box stopped answering.", kCheckCable},
    {"dsmcc 0111:", "Too many faults on the line.",
     "Check the serial cable and its plugs, keep it away from mains cables, then press "
     "Herstarten."},
    {"dsmcc 0112:", "The box announced a message larger than this tool takes.",
     "Press Herstarten; if it happens again, save the log (Logboek) and send it."},
    {"dsmcc 0113:", "The box ended the transfer.",
     "Press Herstarten and plug the box in again when asked."},
    {"z0 :", "The box sent a request this tool did not expect.",
     "Check that the image is meant for this box, then press Herstarten."},
    {"z2 :", "The box stopped answering.", kCheckCable},
    {"z5 :", "A work file of the download could not be read.", kCheckWorkSpace},
    {kAbortedText, "The download was stopped.",
     "Press Herstarten and plug the box in again when asked: it must start over."},
    {"Time out...", "The simulated connection was cancelled.",
     "Press Herstarten to try once more."},
    {kUnsupportedSuffixText, "Only .dl and .bin images can be downloaded.",
     "Choose a .dl or .bin image."},
    {"Internal error", "The tool ran into a fault of its own.",
     "Save the log (Logboek) and send it; press Herstarten to try again."},
};

std::string Sentence(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

std::string OpenAdvice(const TLineStatus_t& line) {
  switch (line.openErrno) {
    case EACCES:
    case EPERM:
      return Sentence(AccessAdvice(line.device));
    case ENODEV:
      if (line.device.empty()) return "Choose one of Com 1: to Com 4: on the port page.";
      [[fallthrough]];
    case ENOENT:
    case ENXIO:
      return "The device is not there: check that the adapter is plugged in, then choose its "
             "device on the port page.";
    case EBUSY:
      return "Another program is using the device: close it, then press Herstarten.";
    case EIO:
      return "No serial port answers behind this device: choose another device on the port "
             "page.";
    case ENOTTY:
      return "This is not a serial device: choose another device on the port page.";
    default:
      return "Choose another device on the port page, then press Herstarten.";
  }
}

// The advice names the window's buttons and pages; the command line has options instead.
std::string ForFace(std::string advice, TFace face) {
  if (face == TFace::Window) return advice;
  static const std::pair<const char*, const char*> kWords[] = {
      {"press Herstarten", "start brevant-cli again"},
      {"Press Herstarten", "Start brevant-cli again"},
      {"on the port page", "with -p or -d"},
      {"Com 1: to Com 4:", "COM1: to COM4:"},
      {" (Logboek)", " (-v)"},
  };
  for (const auto& [window, commandLine] : kWords) {
    for (auto at = advice.find(window); at != std::string::npos;
         at = advice.find(window, at + std::strlen(commandLine))) {
      advice.replace(at, std::strlen(window), commandLine);
    }
  }
  return advice;
}

TFailureHelp WindowHelp(const std::string& errorText, const TLineStatus_t& line) {
  switch (line.fault) {
    case TLineFault::OpenFailed:
      return {line.reason, OpenAdvice(line)};
    case TLineFault::DeviceGone:
      return {line.reason,
              "The adapter was pulled out or failed: check the adapter and its cable, then "
              "press Herstarten and choose its device again."};
    case TLineFault::BoxSilent:
      return {line.received == 0
                  ? line.reason + ": nothing came from it at all"
                  : line.reason + " after " + std::to_string(line.received) + " bytes",
              kCheckCable};
    case TLineFault::None:
      break;
  }
  for (const TAdviceRow& row : kAdvice) {
    if (errorText.rfind(row.start, 0) == 0) return {row.reason, row.advice};
  }
  return {"", "Open the log (Logboek) for details, then press Herstarten."};
}

}  // namespace

TFailureHelp DescribeFailure(const std::string& errorText, const TLineStatus_t& line, TFace face) {
  TFailureHelp help = WindowHelp(errorText, line);
  help.advice = ForFace(help.advice, face);
  return help;
}

bool TSilenceWatch::Quiet(const TSessionView& view, TClock::time_point now) {
  const bool listening =
      (view.state == StateWaiting || view.state == StateDownloading) && !view.line.device.empty();
  if (!listening) {
    m_Watching = false;
    return false;
  }
  if (!m_Watching || view.state != m_State || view.line.received != m_Received) {
    m_Watching = true;
    m_State = view.state;
    m_Received = view.line.received;
    m_Since = now;
  }
  return now - m_Since >= kQuiet;
}

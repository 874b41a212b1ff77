#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial_port.h"
#include "platform/work_dir.h"
#include "session/brevant.h"

class TRequestDialogue;
class TZModemLink;

// The download session for ".bin" images: opens the port at the line's rate, splits the image
// into a private work directory, waits for the box and answers its requests; when it is
// destroyed it removes the work directory and closes the port.
class TZModemSDl : public TBrevant {
 public:
  // Makes the dialogue's link over the opened port; empty: the ZModem engine.
  using TLinkFactory = std::function<std::unique_ptr<TZModemLink>(TBytePort&)>;

  explicit TZModemSDl(const TSessionContext& context, TLinkFactory makeLink = {});
  ~TZModemSDl() override;

  void Execute() override;
  void Fail(const std::string& text, TFailureKind kind) override;
  int32_t Init(const std::string& fileName, const std::string& portName) override;

  // Worker thread: cuts the image into the work directory (0 on success); with `lineBytes`,
  // also estimates what its download puts on the line.
  int SplitImage(const std::string& path, TLineBytes* lineBytes = nullptr);

  std::string ImageFileName;

  // What the session holds, for the checks after a download.
  const TWorkDir& WorkDir() const { return m_WorkDir; }
  bool PortOpen() const { return m_Port.IsOpen(); }

 private:
  class TSplitHostAdapter;

  // "z" + code + " :" + the code's text.
  TFailure CodeFailure(int32_t code) const override;

  TLinkFactory m_MakeLink;
  TSerialPort m_Port;
  TWorkDir m_WorkDir;
  std::unique_ptr<TZModemLink> m_Link;
  std::unique_ptr<TRequestDialogue> m_Dialogue;
};

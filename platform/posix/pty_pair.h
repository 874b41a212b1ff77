#pragma once

#include <string>

// A pseudo-terminal pair in raw mode: the tool opens SlavePath() as its serial device,
// the box emulator (or a test) talks through the master side.
class TPtyPair {
 public:
  TPtyPair() = default;
  ~TPtyPair();
  TPtyPair(const TPtyPair&) = delete;
  TPtyPair& operator=(const TPtyPair&) = delete;

  // Creates the pair. The slave stays open here too, so the master never sees a hang-up
  // while nobody else has the device open.
  bool Create(std::string* error = nullptr);
  void Close();
  // Closes this side's copy of the slave: from then on the master sees a hang-up whenever
  // nobody else has the device open, so whoever holds the master can tell when a program that
  // opened the device has closed it again.
  void CloseSlave();

  int MasterFd() const { return m_Master; }
  int SlaveFd() const { return m_Slave; }
  const std::string& SlavePath() const { return m_SlavePath; }

 private:
  int m_Master = -1;
  int m_Slave = -1;
  std::string m_SlavePath;
};

// Puts a terminal descriptor into raw 8N1 mode without flow control.
bool MakeRawTerminal(int fd);

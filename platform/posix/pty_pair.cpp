/*
 * Opens a pseudo-terminal pair, marks both descriptors close-on-exec, sets both sides raw and
 * records the slave's path for another program to open. Create releases any earlier pair first,
 * and Close and the destructor release both descriptors.
 */
#include "platform/posix/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TPtyPair::~TPtyPair() {
  Close();
}

bool MakeRawTerminal(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&tio, B19200);
  cfsetospeed(&tio, B19200);
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool TPtyPair::Create(std::string* error) {
  Close();
  char name[256] = {};
  if (openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0) {
    if (error) *error = std::string("openpty: ") + std::strerror(errno);
    m_Master = m_Slave = -1;
    return false;
  }
  fcntl(m_Master, F_SETFD, FD_CLOEXEC);
  fcntl(m_Slave, F_SETFD, FD_CLOEXEC);
  // Raw-mode failures are ignored here: Create still succeeds with whatever line settings the pair
  // already had.
  MakeRawTerminal(m_Slave);
  MakeRawTerminal(m_Master);
  m_SlavePath = name;
  return true;
}

void TPtyPair::CloseSlave() {
  if (m_Slave >= 0) ::close(m_Slave);
  m_Slave = -1;
}

void TPtyPair::Close() {
  if (m_Master >= 0) ::close(m_Master);
  if (m_Slave >= 0) ::close(m_Slave);
  m_Master = m_Slave = -1;
  m_SlavePath.clear();
}

/*
 * Implements the in-memory test port. Fed bytes and pauses share one queue, which Read consumes
 * from m_Next. Writes append to m_Written, add a log entry and may call the hook. A simulated line
 * speed advances m_Carried on each Read, so OutputQueued reports the bytes still in flight.
 */
#include "platform/scripted_port.h"

#include <algorithm>

void TScriptedPort::Feed(const uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) m_Input.push_back({false, data[i]});
}

void TScriptedPort::Silence(int count) {
  for (int i = 0; i < count; ++i) m_Input.push_back({true, 0});
}

bool TScriptedPort::Write(const void* data, std::size_t length) {
  ++m_WriteCalls;
  if (!m_Open || m_FailWrites) return false;
  // carried is taken before the bytes are appended. For example, with 10 bytes written and
  // OutputQueued at 4, carried is 6.
  m_WriteLog.push_back(
      {m_Written.size(), length, m_Written.size() - static_cast<std::size_t>(OutputQueued())});
  const auto* p = static_cast<const uint8_t*>(data);
  m_Written.insert(m_Written.end(), p, p + length);
  if (m_OnWrite) m_OnWrite(*this, p, length);
  return true;
}

int TScriptedPort::Read(void* buffer, std::size_t wanted, int timeoutMs) {
  m_ReadTimeouts.push_back(timeoutMs);
  // Each Read carries m_BytesPerRead more bytes, capped at the total written. This happens even
  // when the read then fails.
  m_Carried =
      std::min<uint64_t>(m_Carried + static_cast<uint64_t>(m_BytesPerRead), m_Written.size());
  if (!m_Open || m_FailReads) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < wanted && m_Next < m_Input.size()) {
    const TItem item = m_Input[m_Next++];
    if (item.pause) break;
    p[got++] = item.byte;
  }
  return static_cast<int>(got);
}

void TScriptedPort::Purge() {
  ++m_Purges;
  if (m_PurgeDiscards) m_Next = m_Input.size();
}

int TScriptedPort::OutputQueued() {
  if (m_BytesPerRead <= 0) return 0;
  return static_cast<int>(m_Written.size() - std::min<uint64_t>(m_Carried, m_Written.size()));
}

int TScriptedPort::InputAvailable() {
  if (m_HideInput) return 0;
  int n = 0;
  for (std::size_t i = m_Next; i < m_Input.size() && !m_Input[i].pause; ++i) ++n;
  return n;
}

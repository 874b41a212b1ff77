// What every platform's file snapshot shares: reading the bytes once the file is open.

#include "platform/file_snapshot.h"

TFileRefusal TFileSnapshot::Take(uint64_t size, uint64_t limit, const TReadSome& read,
                                 std::string* reason) {
  auto refuse = [&](TFileRefusal why, const std::string& text) {
    m_Bytes = {};
    if (reason) *reason = text;
    return why;
  };
  if (size > limit) {
    return refuse(TFileRefusal::TooLarge, "the file holds " + std::to_string(size) +
                                              " bytes, more than the " + std::to_string(limit) +
                                              " taken");
  }
  m_Bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  for (;;) {
    // One byte past the expected end tells a file that grew meanwhile.
    uint8_t more;
    const bool atEnd = got == m_Bytes.size();
    void* into = atEnd ? static_cast<void*>(&more) : m_Bytes.data() + got;
    const std::size_t wanted = atEnd ? 1 : m_Bytes.size() - got;
    std::string error;
    const long n = read(into, wanted, &error);
    if (n < 0) return refuse(TFileRefusal::ReadError, error);
    if (n == 0) break;
    if (atEnd) return refuse(TFileRefusal::Changed, "the file changed while it was read");
    got += static_cast<std::size_t>(n);
  }
  if (got != m_Bytes.size())
    return refuse(TFileRefusal::Changed, "the file changed while it was read");
  return TFileRefusal::None;
}

/*
 * Keeps the window's persistent settings in one QSettings in the platform's native per-user
 * format: the image file name, the port index, a fixed number of recent files, the last directory
 * and a device name per port. File names pass through FileValue and FileName, so bytes the locale
 * cannot spell survive a round trip. Setting a port device also hands it to SetComPortDevice, and
 * ApplyPortDevices hands over all four. The free functions order the recent list and bound a
 * stored port index.
 */
#include "app/settings.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>

#include "platform/serial_port.h"

namespace {

// Q and S convert through the local 8-bit encoding, so text that this encoding cannot represent
// does not come back unchanged.
QString Q(const std::string& s) {
  return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size()));
}
std::string S(const QString& s) {
  return s.toLocal8Bit().toStdString();
}

// A file name as a stored value: text where the locale spells it exactly, its bytes where it
// does not (a name from another system's encoding would otherwise come back as another file).
QVariant FileValue(const std::string& name) {
  const QByteArray bytes = QByteArray::fromStdString(name);
  const QString text = QFile::decodeName(bytes);
  // A name whose bytes the locale does not spell decodes to text that encodes to different bytes.
  // The test then fails and the raw QByteArray is stored instead.
  if (QFile::encodeName(text) == bytes) return text;
  return bytes;
}
std::string FileName(const QVariant& value) {
  // Reads either form that FileValue writes. A missing key gives an invalid QVariant, and that
  // ends as an empty name.
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  return QFile::encodeName(value.toString()).toStdString();
}

QString RecentKey(int i) {
  return QStringLiteral("Recent%1").arg(i);
}
QString DeviceKey(int n) {
  return QStringLiteral("PortDevice%1").arg(n);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// m_Existed is true when the store already held at least one key at construction.
TSettings::TSettings()
    : m_Store(new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                            QStringLiteral("Kestrune"), QStringLiteral("Brevant Server"))),
      m_Existed(!m_Store->allKeys().isEmpty()) {}

// Pending writes are flushed before the QSettings object is deleted.
TSettings::~TSettings() {
  m_Store->sync();
  delete m_Store;
}

std::string TSettings::Filename() const {
  return FileName(m_Store->value(QStringLiteral("Filename")));
}

void TSettings::SetFilename(const std::string& name) {
  m_Store->setValue(QStringLiteral("Filename"), FileValue(name));
}

// An absent key, or a value that does not convert to an integer, gives nullopt, so a caller can
// tell "never stored" apart from index 0.
std::optional<int> TSettings::Port() const {
  const QVariant v = m_Store->value(QStringLiteral("Port"));
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const int port = v.toInt(&ok);
  if (!ok) return std::nullopt;
  return port;
}

void TSettings::SetPort(int index) {
  m_Store->setValue(QStringLiteral("Port"), index);
}

std::vector<std::string> TSettings::RecentFiles() const {
  std::vector<std::string> list;
  // The result always has kRecentEntries entries; slots never written come back as empty names.
  for (int i = 0; i < kRecentEntries; ++i) list.push_back(FileName(m_Store->value(RecentKey(i))));
  return list;
}

void TSettings::StoreRecentFiles(const std::vector<std::string>& list) {
  // Every slot is written. Slots past the end of `list` get empty names, so entries from an
  // earlier, longer list do not survive.
  for (int i = 0; i < kRecentEntries; ++i) {
    const std::string entry =
        i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : "";
    m_Store->setValue(RecentKey(i), FileValue(entry));
  }
  m_Store->sync();
}

// nullopt only when the key is missing; a stored empty string comes back as an empty directory.
std::optional<std::string> TSettings::Dir() const {
  if (!m_Store->contains(QStringLiteral("dir"))) return std::nullopt;
  return S(m_Store->value(QStringLiteral("dir")).toString());
}

void TSettings::SetDir(const std::string& dir) {
  m_Store->setValue(QStringLiteral("dir"), Q(dir));
  m_Store->sync();
}

std::string TSettings::PortDevice(int n) const {
  const QVariant v = m_Store->value(DeviceKey(n));
  // An empty or missing value falls back to DefaultComPortDevice(n).
  if (v.isValid() && !v.toString().isEmpty()) return S(v.toString());
  return DefaultComPortDevice(n);
}

void TSettings::SetPortDevice(int n, const std::string& device) {
  m_Store->setValue(DeviceKey(n), Q(device));
  m_Store->sync();
  SetComPortDevice(n, device);
}

void TSettings::ApplyPortDevices() const {
  // Ports 1 to 4 each get their stored device, or the default when none is stored.
  for (int n = 1; n <= 4; ++n) SetComPortDevice(n, PortDevice(n));
}

void TSettings::Sync() {
  m_Store->sync();
}

// Windows builds compare recent names ignoring case; other builds compare them exactly.
TNameCase PlatformNameCase() {
#ifdef _WIN32
  return TNameCase::Insensitive;
#else
  return TNameCase::Sensitive;
#endif
}

// Moves `name` to the front of the list. The first existing entry equal to it is removed, so
// re-adding a name does not duplicate it; with Insensitive, adding "A.IMG" removes "a.img". The
// list is not shortened here, and StoreRecentFiles writes only its first kRecentEntries names.
void AddRecentFile(std::vector<std::string>& list, const std::string& name, TNameCase nameCase) {
  auto it = std::find_if(list.begin(), list.end(), [&](const std::string& e) {
    return nameCase == TNameCase::Insensitive ? SameIgnoringCase(e, name) : e == name;
  });
  if (it != list.end()) list.erase(it);
  list.insert(list.begin(), name);
}

// A stored value outside -1 to 3 is pulled to the nearer end: 7 becomes 3 and -5 becomes -1.
int ClampPortIndex(int stored) {
  return std::clamp(stored, -1, 3);
}

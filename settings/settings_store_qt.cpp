/*
 * Implements the settings store on QSettings, in the user's native format. Strings round-trip byte
 * for byte: they are stored as text when the locale's file-name codec reproduces them exactly, and
 * as a byte array otherwise. They are read back either through the same codec or as the raw bytes.
 * Existed is fixed once, at construction.
 */
#include <QFile>
#include <QSettings>
#include <QString>

#include "settings/settings_store.h"

namespace {

// The value names are ASCII, such as "Recent0", so Latin-1 maps them unchanged.
QString Key(const std::string& name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

class TQtSettingsStore final : public TSettingsStore {
 public:
  TQtSettingsStore()
      : m_Store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrune"),
                QStringLiteral("Brevant Server")),
        m_Existed(!m_Store.allKeys().isEmpty()) {}
  ~TQtSettingsStore() override { m_Store.sync(); }

  bool Existed() const override { return m_Existed; }

  std::optional<std::string> String(const std::string& name) const override {
    const QVariant value = m_Store.value(Key(name));
    if (!value.isValid()) return std::nullopt;
    // Bytes that SetString stored as a byte array come back unchanged, without going through the
    // codec.
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
    return QFile::encodeName(value.toString()).toStdString();
  }

  // Text where the locale spells the bytes exactly, the bytes themselves where it does not
  // (a file name from another system's encoding would otherwise come back as another file).
  void SetString(const std::string& name, const std::string& value) override {
    const QByteArray bytes = QByteArray::fromStdString(value);
    const QString text = QFile::decodeName(bytes);
    // Under a UTF-8 locale, a lone byte 0xE9 decodes to a replacement character that encodes to
    // other bytes. Such a name is therefore kept as bytes.
    if (QFile::encodeName(text) == bytes) {
      m_Store.setValue(Key(name), text);
    } else {
      m_Store.setValue(Key(name), bytes);
    }
  }

  std::optional<int32_t> Integer(const std::string& name) const override {
    const QVariant value = m_Store.value(Key(name));
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const int number = value.toInt(&ok);
    // Text that holds no number reads as missing, as the interface promises.
    if (!ok) return std::nullopt;
    return number;
  }

  void SetInteger(const std::string& name, int32_t value) override {
    m_Store.setValue(Key(name), value);
  }

  void Sync() override { m_Store.sync(); }

 private:
  QSettings m_Store;
  bool m_Existed;
};

}  // namespace

std::unique_ptr<TSettingsStore> OpenSettingsStore() {
  return std::make_unique<TQtSettingsStore>();
}

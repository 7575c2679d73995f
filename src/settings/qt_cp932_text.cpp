/*
 * Converts between CP932 bytes and QString by way of UTF-8, so the text layer decides what can be
 * converted and Qt handles only Unicode.
 */
#include "settings/qt_cp932_text.h"

#include "text/encoding.h"

namespace pagewick::settings {

QString cp932ToQString(std::string_view cp932) {
  const std::string utf8 = text::cp932ToUtf8(cp932);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string qStringToCp932(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return text::utf8ToCp932(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace pagewick::settings

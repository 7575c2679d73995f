#include "app/qt_text.h"

namespace pagewick::app {

QString utf8ToQString(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::string qStringToUtf8(const QString& text) { return text.toStdString(); }

}  // namespace pagewick::app

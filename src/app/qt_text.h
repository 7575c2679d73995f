#pragma once
// The program's UTF-8 text where it meets a Qt widget.
#include <QString>
#include <string>
#include <string_view>

namespace pagewick::app {

QString utf8ToQString(std::string_view utf8);
std::string qStringToUtf8(const QString& text);

}  // namespace pagewick::app

#pragma once
// The program's CP932 text where it meets a Qt widget, which holds Unicode.
#include <QString>
#include <string>
#include <string_view>

namespace pagewick::settings {

// Both throw text::EncodingError rather than change the text: a character lost on the
// way into the settings file would change a path without the user noticing.
QString cp932ToQString(std::string_view cp932);
std::string qStringToCp932(const QString& text);

}  // namespace pagewick::settings

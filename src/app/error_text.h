#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace pagewick::app {

// The program's title: its file name without the folder, cut at the first ".", every
// letter after the first in lower case.
QString titleFromProgramPath(std::string_view path);
QString applicationTitle();

// The text an error box shows: the message, with "." appended when it is not empty and its
// last character sorts after ".".
std::string errorBoxText(std::string message);

// Where no window can show it: the error box's text on standard error, after the title.
void printError(const std::string& message);

}  // namespace pagewick::app

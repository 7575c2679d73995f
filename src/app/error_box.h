#pragma once
#include <QString>
#include <string>
#include <string_view>

class QWidget;

namespace pagewick::app {

// The program's title: its file name without the folder, cut at the first ".", every
// letter after the first in lower case.
QString titleFromProgramPath(std::string_view path);
QString applicationTitle();

// The text an error box shows: the message, with "." appended when it is not empty and its
// last character sorts after ".".
std::string errorBoxText(std::string message);

// Shows an error with the critical icon and an OK button, captioned with the title. With no
// display it goes to standard error instead.
void showErrorBox(const std::string& message);

// Runs `action`; an error escaping it is shown in the error box and the program goes on.
template <typename Action>
void reportingErrors(Action&& action) noexcept {
  try {
    action();
  } catch (const std::exception& e) {
    showErrorBox(e.what());
  }
}

}  // namespace pagewick::app

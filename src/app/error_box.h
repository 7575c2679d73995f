#pragma once
#include <string>

#include "app/error_text.h"

namespace pagewick::app {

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

#include "platform/diagnostics.h"

#include <iostream>

namespace pagewick::platform {

void StandardErrorDiagnostics::report(Severity severity, Source, std::string_view text) noexcept {
  if (severity == Severity::Housekeeping) return;
  try {
    std::cerr << text << std::endl;
  } catch (...) {
    // Standard error failing leaves nowhere else to tell it.
  }
}

std::shared_ptr<Diagnostics> standardErrorDiagnostics() {
  static const std::shared_ptr<Diagnostics> channel = std::make_shared<StandardErrorDiagnostics>();
  return channel;
}

}  // namespace pagewick::platform

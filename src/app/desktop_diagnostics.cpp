#include "app/desktop_diagnostics.h"

#include <QApplication>
#include <QWidget>
#include <string>

#include "app/log_window.h"

namespace pagewick::app {

void DesktopDiagnostics::report(platform::Severity severity, platform::Source source, std::string_view text) noexcept {
  standardError_.report(severity, source, text);
  if (severity != platform::Severity::Notice) return;
  try {
    // The window is looked up when the notice is shown: it may be gone by then.
    QMetaObject::invokeMethod(
        &application_,
        [line = std::string(text)] {
          for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<LogWindow*>(widget)) window->notify({line});
        },
        Qt::QueuedConnection);
  } catch (...) {
    // Out of memory: standard error has it.
  }
}

}  // namespace pagewick::app

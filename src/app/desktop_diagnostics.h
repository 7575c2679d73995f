#pragma once
#include <QObject>

#include "platform/diagnostics.h"

namespace pagewick::app {

// What the desktop program tells of itself: notices and faults on standard error, for the
// terminal it may have been started from; notices also in the notification area, where
// the user looks. Housekeeping goes nowhere: the program repaired itself. Reports come from
// request and pool threads; the notice is shown on the UI thread, which the caller never
// waits for.
class DesktopDiagnostics final : public platform::Diagnostics {
 public:
  // `application` receives the notice on its thread; it must outlive every report.
  explicit DesktopDiagnostics(QObject& application) : application_(application) {}

  void report(platform::Severity severity, platform::Source source, std::string_view text) noexcept override;

 private:
  QObject& application_;
  platform::StandardErrorDiagnostics standardError_;
};

}  // namespace pagewick::app

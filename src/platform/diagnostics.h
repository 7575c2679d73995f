#pragma once
// What Pagewick says about itself, apart from the log of pages (their command lines and
// PHP's own error output): one channel that every layer reports to, so that the program
// alone decides what reaches the user and where.
#include <memory>
#include <string_view>

namespace pagewick::platform {

enum class Severity {
  Housekeeping,  // the program repaired itself (a php-cgi that ended and is started again)
  Notice,        // the user may want to know or act: PHP could not be started, was started again
  Fault,         // something was given up that should not have been: a request, a connection
};

// Where a report comes from, so that one can be told apart from another of the same text.
enum class Source { Server, Php, Site };

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // Called from any thread, never while the caller holds a lock of its own; must not throw.
  virtual void report(Severity severity, Source source, std::string_view text) noexcept = 0;
};

// Notices and faults to standard error, a line each; housekeeping goes nowhere.
class StandardErrorDiagnostics final : public Diagnostics {
 public:
  void report(Severity severity, Source source, std::string_view text) noexcept override;
};

// The channel to use when none is given: standard error.
std::shared_ptr<Diagnostics> standardErrorDiagnostics();

}  // namespace pagewick::platform

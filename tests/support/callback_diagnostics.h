#pragma once
#include <functional>
#include <string_view>

#include "platform/diagnostics.h"

namespace pagewick::test {

// Reports handed to a callback for each severity; faults without one go to standard
// error, where a failing test shows them.
class CallbackDiagnostics final : public platform::Diagnostics {
 public:
  using Callback = std::function<void(std::string_view text)>;

  explicit CallbackDiagnostics(Callback notices, Callback housekeeping = {}, Callback faults = {})
      : notices_(std::move(notices)), housekeeping_(std::move(housekeeping)), faults_(std::move(faults)) {}

  void report(platform::Severity severity, platform::Source source, std::string_view text) noexcept override {
    const Callback& callback = severity == platform::Severity::Notice         ? notices_
                               : severity == platform::Severity::Housekeeping ? housekeeping_
                                                                              : faults_;
    if (callback) {
      callback(text);
    } else if (severity == platform::Severity::Fault) {
      standardError_.report(severity, source, text);
    }
  }

 private:
  Callback notices_;
  Callback housekeeping_;
  Callback faults_;
  platform::StandardErrorDiagnostics standardError_;
};

}  // namespace pagewick::test

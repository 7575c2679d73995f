#pragma once
// Reads what php-cgi's processes write on their own standard error (not a page's
// error_log(), which travels in its request's STDERR records), on a thread of its own so
// that no process ever blocks on a full pipe.
#include <functional>
#include <string_view>
#include <thread>

#include "platform/diagnostics.h"
#include "platform/unique_fd.h"

namespace pagewick::php {

class PhpErrorReader {
 public:
  using LineCallback = std::function<void(std::string_view line)>;

  // Every process started with writeEnd() as its standard error reaches `onLine`, a line
  // at a time without its end; what goes wrong with the reading itself reaches
  // `diagnostics`, which must outlive the reader. Throws std::system_error.
  PhpErrorReader(LineCallback onLine, platform::Diagnostics& diagnostics);
  // Takes what is already there and stops: a process that escaped (a page's background
  // job) may hold the write end for ever.
  ~PhpErrorReader();
  PhpErrorReader(const PhpErrorReader&) = delete;
  PhpErrorReader& operator=(const PhpErrorReader&) = delete;

  int writeEnd() const noexcept { return writeEnd_.get(); }

 private:
  void run() noexcept;

  platform::UniqueFd readEnd_;
  platform::UniqueFd writeEnd_;
  platform::UniqueFd stop_;
  LineCallback onLine_;
  platform::Diagnostics& diagnostics_;
  std::thread thread_;
};

}  // namespace pagewick::php

#pragma once
#include <cstdio>
#include <mutex>
#include <string>

#include "request/log.h"

namespace pagewick::app {

// The log where no window shows it: each line goes to standard output as it happens, so
// that a user in a terminal or over SSH sees what ran. Counted as one line per entry.
class StandardOutputLog final : public request::Log {
 public:
  int lineCount() override {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    lines_ = 0;
  }
  void append(const std::string& line) override {
    std::lock_guard lock(mutex_);
    ++lines_;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
  int lines_ = 0;
};

}  // namespace pagewick::app

#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "request/log.h"
#include "text/display_line.h"

namespace pagewick::app {

// The log where no window shows it: each line goes to standard output as it happens, so
// that a user in a terminal or over SSH sees what ran. Counted as one line per entry.
// Lines that come while the program starts are held until the line that says what is
// served has gone out, so that it is always the first. Each entry is one line, its control
// characters escaped, so that nothing a client sends can forge a line or drive the terminal.
class StandardOutputLog final : public request::Log {
 public:
  // Writes `firstLine`, then what was held, and from then on every line as it comes.
  void open(const std::string& firstLine) {
    std::lock_guard lock(mutex_);
    write(firstLine);
    for (const auto& line : held_) write(line);
    held_.clear();
    open_ = true;
  }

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
    if (open_) {
      write(line);
    } else {
      held_.push_back(line);
    }
  }

 private:
  static void write(const std::string& entry) {
    const std::string line = text::displayLine(entry);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  std::mutex mutex_;
  int lines_ = 0;
  bool open_ = false;
  std::vector<std::string> held_;
};

}  // namespace pagewick::app

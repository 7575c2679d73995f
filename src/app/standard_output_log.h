#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "request/log.h"

namespace pagewick::app {

// The log where no window shows it: each line goes to standard output as it happens, so
// that a user in a terminal or over SSH sees what ran. Counted as one line per entry.
// Lines that come while the program starts are held until the line that says what is
// served has gone out, so that it is always the first. Each entry is one line, its control
// characters escaped, so that nothing a client sends can forge a line or drive the terminal.
//
// A thread of its own writes the lines, in the order they came, at most every
// kBatchInterval: a request never waits for the terminal or the disk (a write to a log file
// now and then takes milliseconds, and every request thread waited behind it), and under
// load the lines of many requests go out in one write. A line shows at most that late.
class StandardOutputLog final : public request::Log {
 public:
  StandardOutputLog();
  // Writes what is left, then ends the writing thread.
  ~StandardOutputLog() override;
  StandardOutputLog(const StandardOutputLog&) = delete;
  StandardOutputLog& operator=(const StandardOutputLog&) = delete;

  // Writes `firstLine`, then what was held, and from then on every line as it comes.
  void open(const std::string& firstLine);
  // Returns once every line appended so far has been written.
  void flush();

  int lineCount() override;
  void clear() override;
  void append(const std::string& line) override;

 private:
  void writeLines();

  static constexpr std::chrono::milliseconds kBatchInterval{50};

  std::mutex mutex_;
  std::condition_variable changed_;
  int lines_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool waiting_ = false;           // the writer waits for a first line
  int flushing_ = 0;               // callers of flush() waiting
  bool stopping_ = false;
  std::vector<std::string> held_;  // until open()
  std::string pending_;            // display lines with their ends, not written yet
  std::thread writer_;
};

}  // namespace pagewick::app

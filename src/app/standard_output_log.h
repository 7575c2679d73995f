#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gateway/log.h"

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
class StandardOutputLog final : public gateway::Log {
 public:
  StandardOutputLog();
  // Writes what is left and ends the writing thread. A standard output that nobody reads
  // (a paused terminal, a full pipe) does not hold up the end for longer than kEndWait: the
  // thread is left behind, with what it uses, until the process ends.
  ~StandardOutputLog() override;
  StandardOutputLog(const StandardOutputLog&) = delete;
  StandardOutputLog& operator=(const StandardOutputLog&) = delete;

  // Writes `firstLine`, then what was held, and from then on every line as it comes.
  void open(const std::string& firstLine);
  // Returns once every line appended so far has been written, or after kEndWait.
  void flush();

  int lineCount() override;
  void clear() override;
  void append(const std::string& line) override;
  // A line that is no part of the log (the line each request gets): written in order with
  // the log's, never counted.
  void writeLine(const std::string& line);

  static constexpr std::chrono::milliseconds kBatchInterval{50};
  static constexpr std::chrono::milliseconds kEndWait{2000};

 private:
  struct Shared;  // what the writing thread uses; it may outlive this object
  void write(const std::string& line, bool logged);

  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

}  // namespace pagewick::app

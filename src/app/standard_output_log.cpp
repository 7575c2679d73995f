#include "app/standard_output_log.h"

#include <unistd.h>

#include "platform/write_all.h"
#include "text/display_line.h"

namespace pagewick::app {
namespace {

std::string lineOf(const std::string& entry) { return text::displayLine(entry) + '\n'; }

}  // namespace

StandardOutputLog::StandardOutputLog() : writer_([this] { writeLines(); }) {}

StandardOutputLog::~StandardOutputLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void StandardOutputLog::open(const std::string& firstLine) {
  std::string lines = lineOf(firstLine);
  {
    std::lock_guard lock(mutex_);
    for (const auto& line : held_) lines += lineOf(line);
    held_.clear();
    pending_.insert(0, lines);
    open_ = true;
  }
  changed_.notify_all();
}

void StandardOutputLog::flush() {
  std::unique_lock lock(mutex_);
  ++flushing_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return pending_.empty() && !writing_; });
  --flushing_;
}

int StandardOutputLog::lineCount() {
  std::lock_guard lock(mutex_);
  return lines_;
}

void StandardOutputLog::clear() {
  std::lock_guard lock(mutex_);
  lines_ = 0;
}

void StandardOutputLog::append(const std::string& line) {
  std::string shown = lineOf(line);  // outside the lock: it may be a long line
  {
    std::lock_guard lock(mutex_);
    ++lines_;
    if (!open_) {
      held_.push_back(line);
      return;
    }
    pending_ += shown;
    // A writer gathering or writing a batch takes this line with it or the next; only one
    // that waits for a first line is woken.
    if (!waiting_) return;
  }
  changed_.notify_all();
}

void StandardOutputLog::writeLines() {
  std::unique_lock lock(mutex_);
  while (true) {
    waiting_ = true;
    changed_.wait(lock, [this] { return stopping_ || (open_ && !pending_.empty()); });
    waiting_ = false;
    if (pending_.empty() || !open_) return;  // stopping, and all written
    // The lines of the next moments go out with this one, unless the program is ending.
    changed_.wait_for(lock, kBatchInterval, [this] { return stopping_ || flushing_ > 0; });
    std::string batch;
    batch.swap(pending_);
    writing_ = true;
    lock.unlock();
    // A closed or full standard output loses lines, never a request.
    platform::writeAll(STDOUT_FILENO, batch);
    lock.lock();
    writing_ = false;
    changed_.notify_all();  // for flush()
  }
}

}  // namespace pagewick::app

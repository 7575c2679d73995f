#include "app/standard_output_log.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/write_all.h"
#include "text/display_line.h"

namespace pagewick::app {

struct StandardOutputLog::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  int lines = 0;
  bool open = false;      // the first line is in `pending`: writing may begin
  bool waiting = false;   // the writer waits for a first line
  bool writing = false;   // the writer has a batch in hand
  bool stopping = false;
  bool done = false;      // the writer has ended
  int flushing = 0;       // callers of flush() waiting
  std::string pending;    // display lines with their ends, not written yet

  // On the writing thread.
  void writeLines() {
    std::unique_lock lock(mutex);
    while (true) {
      waiting = true;
      changed.wait(lock, [this] { return stopping || (open && !pending.empty()); });
      waiting = false;
      if (!open || pending.empty()) break;  // stopping, and all written
      // The lines of the next moments go out with this one, unless the program is ending.
      changed.wait_for(lock, kBatchInterval, [this] { return stopping || flushing > 0; });
      std::string batch;
      batch.swap(pending);
      writing = true;
      lock.unlock();
      // A closed standard output loses lines, never a request.
      platform::writeAll(STDOUT_FILENO, batch);
      lock.lock();
      writing = false;
      changed.notify_all();  // for flush()
    }
    done = true;
    changed.notify_all();
  }
};

namespace {

std::string lineOf(const std::string& entry) { return text::displayLine(entry) + '\n'; }

}  // namespace

StandardOutputLog::StandardOutputLog()
    : shared_(std::make_shared<Shared>()), writer_([shared = shared_] { shared->writeLines(); }) {}

StandardOutputLog::~StandardOutputLog() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
  const bool ended = shared_->changed.wait_for(lock, kEndWait, [this] { return shared_->done; });
  lock.unlock();
  if (ended) {
    writer_.join();
  } else {
    writer_.detach();  // it holds its own reference to what it uses
  }
}

void StandardOutputLog::open(const std::string& firstLine) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.insert(0, lineOf(firstLine));
    shared_->open = true;
  }
  shared_->changed.notify_all();
}

void StandardOutputLog::flush() {
  std::unique_lock lock(shared_->mutex);
  ++shared_->flushing;
  shared_->changed.notify_all();
  shared_->changed.wait_for(lock, kEndWait, [this] { return shared_->pending.empty() && !shared_->writing; });
  --shared_->flushing;
}

int StandardOutputLog::lineCount() {
  std::lock_guard lock(shared_->mutex);
  return shared_->lines;
}

void StandardOutputLog::clear() {
  std::lock_guard lock(shared_->mutex);
  shared_->lines = 0;
}

void StandardOutputLog::append(const std::string& line) { write(line, true); }

void StandardOutputLog::writeLine(const std::string& line) { write(line, false); }

void StandardOutputLog::write(const std::string& line, bool logged) {
  std::string shown = lineOf(line);  // outside the lock: it may be a long line
  {
    std::lock_guard lock(shared_->mutex);
    if (logged) ++shared_->lines;
    // Before open() the lines wait behind where the first line goes.
    shared_->pending += shown;
    // A writer gathering or writing a batch takes this line with it or the next; only one
    // that waits for a first line is woken.
    if (!shared_->open || !shared_->waiting) return;
  }
  shared_->changed.notify_all();
}

}  // namespace pagewick::app

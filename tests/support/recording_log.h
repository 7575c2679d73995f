#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "gateway/log.h"

namespace pagewick::test {

// A log kept in memory, where each entry counts as `linesPerEntry` displayed lines, as a
// long entry wraps in the log window.
class RecordingLog final : public gateway::Log {
 public:
  explicit RecordingLog(int linesPerEntry = 1) : linesPerEntry_(linesPerEntry) {}

  int lineCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size()) * linesPerEntry_;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  void append(const std::string& line) override {
    std::lock_guard lock(mutex_);
    entries_.push_back(line);
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
  int linesPerEntry_;
};

}  // namespace pagewick::test

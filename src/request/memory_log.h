#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "request/log.h"

namespace pagewick::request {

// The log when no window shows it: one displayed line per entry.
class MemoryLog final : public Log {
 public:
  int lineCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(lines_.size());
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  void append(const std::string& line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace pagewick::request

#include "platform/child_reaper.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pagewick::platform {
namespace {

// One thread for the whole process: it sleeps while there is nothing to reap and polls the
// pending children otherwise. Waiting on each pid (never on -1) leaves children that other
// code started to their owners.
class ChildReaper {
 public:
  ChildReaper() { std::thread([this] { run(); }).detach(); }

  void add(pid_t pid) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(pid);
    }
    wake_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return !pending_.empty(); });
      std::erase_if(pending_, [](pid_t pid) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno != EINTR);
      });
      if (!pending_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pending_;
};

}  // namespace

void reapInBackground(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
  // Never destroyed: its thread lives as long as the process.
  static auto* const reaper = new ChildReaper;
  reaper->add(pid);
}

}  // namespace pagewick::platform

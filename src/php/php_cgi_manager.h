#pragma once
// One php-cgi running as its own FastCGI process manager: the master loads PHP once and
// forks a fixed number of children that take connections from one listening socket and
// serve them one at a time, each up to a bounded number of requests before the master
// replaces it. The children share the master's loaded PHP and its opcache.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "php/worker_pool_policy.h"
#include "platform/child_process.h"
#include "platform/diagnostics.h"
#include "platform/unique_fd.h"

namespace pagewick::php {

struct PhpCgiLaunch {
  std::filesystem::path program;        // php-cgi, absolute
  std::vector<std::string> arguments;   // after the program: php.ini and ini settings
  std::vector<std::string> environment;  // NAME=VALUE, over the clean environment (PHP_INI_SCAN_DIR)
  int requestsPerChild = 500;
  int errorOutput = -1;                 // the processes' standard error
  std::filesystem::path workingFolder;  // holds no php.ini: php-cgi looks there first
};

class PhpCgiManager {
 public:
  using Clock = std::chrono::steady_clock;

  using State = ManagerState;

  // A debug manager runs pages under Xdebug, for the requests that ask for a debugger.
  PhpCgiManager(unsigned number, std::filesystem::path socketPath, int children, bool debug = false);
  ~PhpCgiManager();
  PhpCgiManager(const PhpCgiManager&) = delete;
  PhpCgiManager& operator=(const PhpCgiManager&) = delete;

  // Listens on the socket and starts the master on it. The master and, through it, its
  // children get SIGTERM when the calling thread ends. Throws with the reason.
  void start(const PhpCgiLaunch& launch);
  // Ends the master and every process of its group, pages still running included, and
  // removes the socket. Safe to call more than once.
  void end() noexcept;

  unsigned number() const noexcept { return number_; }
  bool debug() const noexcept { return debug_; }
  const std::filesystem::path& socketPath() const noexcept { return socketPath_; }
  pid_t masterPid() const noexcept { return master_.pid(); }
  // Readable once the master has exited.
  int exitNotifier() const noexcept { return master_.exitNotifier(); }
  bool masterHasExited() const { return master_.hasExited(); }

  // Slots: one per child. A request holds one from its reservation until php-cgi has
  // finished its connection, whether or not its client still waits (see
  // PhpWorkerPool::finishInBackground).
  int children() const noexcept { return children_; }
  bool hasFreeSlot() const noexcept { return busy_.load() < children_; }
  void reserveSlot() noexcept;
  void releaseSlot() noexcept;
  int busySlots() const noexcept { return busy_.load(); }
  // A busy slot's page has been answered and runs on to its end; its holder forgets that
  // just after it releases the slot (a request that looked meanwhile is woken by the release).
  void markAnswered() noexcept { answered_.fetch_add(1); }
  void forgetAnswered() noexcept { answered_.fetch_sub(1); }
  // How many requests it has taken since it started, and since its children were last
  // replaced by fresh ones.
  unsigned long long served() const noexcept { return served_.load(); }
  // The number of the last edit below the document root that its children's opcache has
  // been told of, by a request that went through the dispatcher (see PhpWorkerPool::Lease).
  // Its children share one opcache, so one telling serves them all.
  std::uint64_t editsTold() const noexcept { return editsTold_.load(); }
  void markEditsTold(std::uint64_t edits) noexcept {
    std::uint64_t told = editsTold_.load();
    while (told < edits && !editsTold_.compare_exchange_weak(told, edits)) {
    }
  }
  unsigned long long servedSinceRefresh() const noexcept { return served_.load() - servedAtRefresh_.load(); }

  // Replaces every child by a fresh one that the master forks from PHP as it loaded it, its
  // opcache included: what the children grew to while serving goes back to the system, and
  // compiled scripts stay. Only while no request holds a slot. Waits at most `wait` for the
  // old children to end; gives whether they all did. A child that cannot be signalled is
  // reported to `diagnostics`.
  bool refreshChildren(std::chrono::milliseconds wait, platform::Diagnostics& diagnostics);

  // When a slot was last reserved or released.
  Clock::time_point lastUsed() const noexcept { return Clock::time_point(Clock::duration(lastUsed_.load())); }

  // How far along it is; the pool reads and changes it under its lock, and only through
  // moveTo(), which refuses a change that canMove() does not allow.
  State state() const noexcept { return state_; }
  bool moveTo(State next) noexcept;
  // Failed, with the reason.
  void fail(std::string reason);
  const std::string& failure() const noexcept { return failure_; }

  // The manager as the pool's policy sees it. Whether the master has exited is asked only
  // when `askExit`.
  ManagerView view(bool askExit) const;

 private:
  State state_ = State::Starting;
  std::string failure_;
  unsigned number_;
  std::filesystem::path socketPath_;
  int children_;
  bool debug_;
  platform::ChildProcess master_;
  std::atomic<int> busy_{0};
  std::atomic<unsigned long long> served_{0};
  std::atomic<unsigned long long> servedAtRefresh_{0};
  std::atomic<int> answered_{0};  // of the busy slots
  std::atomic<std::uint64_t> editsTold_{0};
  std::atomic<Clock::rep> lastUsed_{Clock::now().time_since_epoch().count()};
};

}  // namespace pagewick::php

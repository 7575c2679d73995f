#pragma once
// One php-cgi running as its own FastCGI process manager: the master loads PHP once and
// forks children that each serve exactly one request and exit, so every page runs in a
// fresh process without paying PHP's start each time.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/private_folder.h"
#include "platform/unique_fd.h"

namespace pagewick::request {

struct PhpCgiUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PhpCgiMaster {
 public:
  // Both are called from the master's own threads, never while it holds a lock.
  // A line php-cgi's processes wrote to their standard error (not a page's error_log(),
  // which travels in the request's STDERR records), without its line end.
  using LineCallback = std::function<void(std::string_view line)>;
  // Something the user may want in the log: a restart and why, a start that failed.
  using NoticeCallback = std::function<void(std::string_view message)>;

  struct Options {
    std::filesystem::path phpCgi;  // the program; a php.ini in its folder is used when present
    int children = 4;              // idle processes waiting for a request
    LineCallback onStderrLine;
    NoticeCallback onNotice;
    // How long connect() keeps starting php-cgi again before it gives up.
    std::chrono::milliseconds connectPatience{10000};
  };

  // Marks a request in flight on one master. A master being replaced (PHP's configuration
  // changed, or it died) is ended only when its last lease is gone, since ending it ends
  // every page it still runs.
  class Lease {
   public:
    Lease() = default;
    pid_t masterPid() const noexcept;

   private:
    friend class PhpCgiMaster;
    struct Generation;
    explicit Lease(std::shared_ptr<Generation> generation) : generation_(std::move(generation)) {}
    std::shared_ptr<Generation> generation_;
  };

  struct Connection {
    platform::UniqueFd socket;  // connected; a child takes it from the listen queue
    Lease lease;                // keep it until the request's answer has been read
  };

  // Starts php-cgi at once; a failure is reported through onNotice and tried again by
  // connect().
  explicit PhpCgiMaster(Options options);
  // Ends every php-cgi it started, pages still running included, and removes its folder.
  ~PhpCgiMaster();
  // The same, at once and for good, while the object itself may still be in use: a request
  // that comes afterwards finds no PHP. The program calls it when it ends, whether or not
  // every request thread has let go of the master by then.
  void stop();
  PhpCgiMaster(const PhpCgiMaster&) = delete;
  PhpCgiMaster& operator=(const PhpCgiMaster&) = delete;

  // A connection to a master that reflects PHP's configuration as it is now. Starts one
  // when none runs, and again when the one there refuses connections, for up to
  // connectPatience; then throws PhpCgiUnavailable.
  Connection connect();

  // The master serving new requests, 0 when none runs. For diagnostics and tests.
  pid_t masterPid() const;
  // The files whose change restarts the master (resolved paths and folders), as last set.
  std::vector<std::filesystem::path> watchedPaths() const;

 private:
  using Generation = Lease::Generation;
  class ConfigWatch;
  class StderrReader;

  std::shared_ptr<Generation> currentGeneration();
  std::shared_ptr<Generation> startGeneration();
  void retire(const std::shared_ptr<Generation>& generation);
  void superviseLoop();
  void refreshWatch();
  void wakeSupervisor();
  void notice(const std::string& message) const;

  Options options_;
  std::filesystem::path program_;  // absolute: php-cgi runs in another folder
  platform::PrivateFolder folder_;  // holds the sockets
  platform::UniqueFd stderrWriteEnd_;
  std::unique_ptr<StderrReader> stderrReader_;
  std::unique_ptr<ConfigWatch> configWatch_;
  platform::UniqueFd wake_;  // eventfd that interrupts the supervisor's poll

  mutable std::mutex mutex_;
  std::mutex startMutex_;  // one start at a time; taken before mutex_
  std::shared_ptr<Generation> current_;
  std::vector<std::shared_ptr<Generation>> retired_;     // to be let go by the supervisor
  std::vector<std::weak_ptr<Generation>> everyGeneration_;  // to end at shutdown
  bool configStale_ = false;
  bool watchStale_ = true;
  bool stopping_ = false;
  unsigned nextNumber_ = 1;

  std::thread supervisor_;
};

}  // namespace pagewick::request

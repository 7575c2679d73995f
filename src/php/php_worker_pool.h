#pragma once
// The warm php-cgi workers that run pages: php-cgi managers (see PhpCgiManager), each
// with a fixed number of children, started as load needs them. Every request first takes
// its turn among the pages running at once (see PageAdmission), then a free child: when
// none is free, another manager starts, so a page never waits behind long-running ones, up
// to a bound on workers; past it requests queue for the next free one, for a bounded time.
// Where some children only finish pages already answered, a request waits a moment for one
// of them before another manager starts. Managers beyond the first that stay idle for a
// while end, the children of the others are replaced by fresh ones after a pause (their
// memory grew), and a change to PHP's program or configuration makes the next request start
// a new manager while pages still running finish on the old ones.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

#include "php/page_admission.h"
#include "php/worker_pool_policy.h"
#include "platform/diagnostics.h"
#include "platform/kept_threads.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"
#include "fastcgi/fastcgi_protocol.h"

namespace pagewick::php {

class PhpCgiManager;
class PhpConfigWatch;
class PhpErrorReader;

struct PhpCgiUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Every worker the bound allows stayed busy for as long as a request may queue.
struct PhpWorkersBusy : PhpCgiUnavailable {
  using PhpCgiUnavailable::PhpCgiUnavailable;
};

// The bound on php-cgi workers for this machine, as PHP-FPM's pm.max_children: 64 per core,
// at most one per 40 MiB of memory, and never fewer than 72, so that 64 pages at once (and
// the pages they ask of the same server) still run at once.
int workerBoundForThisMachine();

class PhpWorkerPool {
 public:
  // A line php-cgi's processes wrote to their standard error, or a page whose answer was
  // abandoned wrote to its error output, without its line end. Called from the pool's own
  // threads, never while it holds a lock.
  using LineCallback = std::function<void(std::string_view line)>;

  struct Options {
    std::filesystem::path phpCgi;  // the program; a php.ini in its folder is used when present
    // Run before every script (PHP's auto_prepend_file), when given: the dispatcher. Not by
    // debug workers: Xdebug opens its session at the first file PHP runs, which must be the
    // page, so that an IDE starts in it; php-cgi's own CGI variables stand in for what the
    // dispatcher sets, and PHP's configured auto_prepend_file runs as it would anywhere.
    std::filesystem::path prependFile;
    // The folder pages are served from: the dispatcher is fixed as the auto_prepend_file of
    // every script below it, which no .user.ini can change (see dispatcher_lock.h).
    std::filesystem::path documentRoot;
    int childrenPerManager = 8;   // the first manager's, which stays
    int childrenWhenGrowing = 32;  // a manager started because every child was busy
    int requestsPerChild = 10000;  // then the child is replaced, as a bound on leaks
    int managersKept = 1;          // never ended for being idle
    // php-cgi children in all; 0 takes workerBoundForThisMachine(). A request that finds them
    // all busy waits for one to come free, at most `queueWait`, then gets PhpWorkersBusy.
    int maxWorkers = 0;
    std::chrono::milliseconds queueWait{30000};
    // Ordinary pages that run at once while none has run long (see PageAdmission); 0 takes
    // twice the cores and one more: a page waits for its database and its files too, and
    // its answer travels, and fewer left the cores idle meanwhile; the one more runs while a
    // page that ended hands its place on (the next request reaches its worker and PHP
    // starts it). Not pages run under a debugger.
    int quickPagesAtOnce = 0;
    // A page that has run `longPageAfter` while its process waits makes room for more, and so
    // does any page that has run `workingPageAfter`: until then one more page would only share
    // the cores with it. Where /proc cannot tell whether a process waits, any page that has
    // run `longPageAfter` makes room.
    std::chrono::milliseconds longPageAfter{100};
    std::chrono::milliseconds workingPageAfter{250};
    // A request that finds every child busy, some of them with pages already answered that
    // run on (MediaWiki's updates after its answer), waits at most this long for a child to
    // come free before another manager starts (see waitsForAnsweredPages).
    std::chrono::milliseconds answeredPagesWait{250};
    // How long a manager beyond those kept may stay idle: the memory a burst of pages took
    // goes back soon after it (a burst that needs them again starts them in moments, with
    // compiled scripts from disk). A debugger's manager stays 5 s.
    std::chrono::milliseconds idleEnd{1000};
    // Once the whole pool has been idle this long, the children of a manager that served
    // since are replaced by fresh ones: their memory grew with the pages they ran.
    std::chrono::milliseconds refreshWhenIdle{30000};
    // How long a refresh waits for the old children to end, requests waiting meanwhile; a
    // child still finishing something ends later by itself.
    std::chrono::milliseconds refreshWait{1000};
    LineCallback onStderrLine;
    // Whether the runner tells ordinary workers of the files edited below the document root
    // (Lease::editsTold, and the dispatcher's invalidation of those files): opcache then looks
    // at files' times every 2 s, for files outside the root, rather than on every request.
    // See stopTellingEdits().
    bool editsTold = false;
    // Starts that failed and restarts after a change to PHP's configuration (notices), what
    // the pool did to repair itself (housekeeping); unset, standard error.
    std::shared_ptr<platform::Diagnostics> diagnostics;
  };

  // Tells requests queued for a slot that one came free. Shared with the leases, which may
  // outlive the pool.
  struct FreedSlots;

  // One request's hold on a child: taken by connect(), let go when dropped.
  class Lease {
   public:
    Lease() = default;
    Lease(std::shared_ptr<PhpCgiManager> manager, std::shared_ptr<FreedSlots> freed, PageAdmission::Pass pass) noexcept;
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    pid_t masterPid() const noexcept;
    // The edits below the document root this manager's children have been told of (see
    // Options::editsTold): every request tells those after it, until one that was told up to
    // `edits` has run its dispatcher (markEditsTold), so that each request that starts after
    // an edit sees it, however many run at once.
    std::uint64_t editsTold() const noexcept;
    void markEditsTold(std::uint64_t edits) noexcept;

   private:
    friend class PhpWorkerPool;
    void release() noexcept;
    // The page has been answered and runs on to its end (see finishInBackground).
    void markAnswered() noexcept;
    // As the slot is let go: it no longer counts as held by an answered page.
    void forgetAnswered() noexcept;
    std::shared_ptr<PhpCgiManager> manager_;
    std::shared_ptr<FreedSlots> freed_;  // told when the slot comes free
    PageAdmission::Pass pass_;           // the page's place among those running at once
    bool answered_ = false;
  };

  struct Connection {
    platform::UniqueFd socket;  // connected to a free child, for one request
    Lease lease;                // keep it until the request's answer has been read
    // The child runs pages under Xdebug, without the dispatcher (see Options::prependFile):
    // the request's parameters are php-cgi's own.
    bool debug = false;
  };

  // Starts the first manager at once; a failure is reported as a notice and tried
  // again by connect().
  explicit PhpWorkerPool(Options options);
  // Ends every php-cgi it started, pages still running included, and removes its folder.
  ~PhpWorkerPool();
  // The same, at once and for good, while the object itself may still be in use: a request
  // that comes afterwards finds no PHP. Requests still holding a lease keep their manager
  // object, not its processes.
  void stop();
  PhpWorkerPool(const PhpWorkerPool&) = delete;
  PhpWorkerPool& operator=(const PhpWorkerPool&) = delete;

  // A new connection to a free child of a manager that reflects PHP's configuration as it
  // is now. Throws PhpCgiUnavailable at once, with the reason, when php-cgi cannot be
  // started; the reason is also told as a notice, once while it stays the same. Throws
  // PhpWorkersBusy when the page found neither its turn nor a worker within
  // Options::queueWait, in all. `asker` is who asks: another host than this machine takes at
  // most a share of the pages at once and of the turns (see PageAdmission).
  // With `debug`, the child runs the page under Xdebug in debug mode (see xdebug_setup.h);
  // where Xdebug is not installed, an ordinary child runs it and a notice says once how to
  // install it.
  Connection connect(const Asker& asker = {"", true}, bool debug = false);

  // Why a page runs on without anybody waiting for its answer.
  enum class RunsOn {
    Answered,   // it ended its answer itself (fastcgi_finish_request) and works on
    Abandoned,  // the Escape key: it runs undisturbed for as long as PHP lets it
    ClientGone,  // its client went away: it is told at its next output, as under any server
  };
  // Takes over a page nobody waits for any more, on a thread kept for such pages: reads
  // the rest of its answer and drops its output (its error output goes to the log, but for
  // `answerEndLine`, the request's own line that ends an answer), and lets its worker go
  // only once php-cgi has finished the connection: the child has ended the request, or
  // ended. A page whose client has gone is told so once its child has taken the connection
  // (its next output fails; ignore_user_abort decides). `requestId` and `unread` are
  // runFastCgiRequest's, for a page it left; none for one it never ran to its end.
  void finishInBackground(Connection connection, RunsOn reason, std::uint16_t requestId = 0,
                          fastcgi::RecordReader unread = {}, std::string answerEndLine = {});

  // Edits are no longer told (the document root has grown past what can be watched): the next
  // request starts managers whose opcache looks at every file's time on every request.
  void stopTellingEdits();

  // How long a worker's cache of resolved paths (PHP's realpath cache) keeps an entry where
  // edits are told: a request within this long after a folder or a link changed clears it.
  static constexpr std::chrono::seconds kResolvedPathsKept{2};

  // The most php-cgi children there are at once.
  int workerBound() const noexcept { return options_.maxWorkers; }
  // Requests that wait for a child to come free. For diagnostics and tests.
  int requestsWaitingForAChild() const noexcept;
  // Children of managers that take requests running pages already answered. For
  // diagnostics and tests.
  int pagesRunningOnAfterTheirAnswer() const;

  // The masters of the managers that take requests. For diagnostics and tests.
  std::vector<pid_t> masterPids() const;
  // How often the turns have asked whether running pages work (see PageAdmission). For tests.
  std::uint64_t timesAskedWhetherPagesWork() const { return admission_->timesAskedWhetherPagesWork(); }
  // The private folder that holds the sockets. For tests.
  const std::filesystem::path& socketFolder() const noexcept { return folder_.path(); }
  // The files whose change starts new managers (resolved paths and folders), as last set.
  std::vector<std::filesystem::path> watchedPaths() const;

 private:
  // A slot of a manager that takes requests now, after the configuration's restart when
  // one is due; waits in the queue while the bound is reached.
  std::shared_ptr<PhpCgiManager> reserve(bool debug, PoolClock::time_point queuedUntil);
  // Waits, `lock` on `mutex_` released meanwhile, until a slot comes free or `until` passes,
  // unless `stillBlocked` (asked under the lock) says the request may go on already. False
  // when `until` passed first. Throws PhpCgiUnavailable when the pool stops.
  bool awaitFreedSlot(std::unique_lock<std::mutex>& lock, PoolClock::time_point until,
                      const std::function<bool()>& stillBlocked);
  // Reserves a slot of `manager` and waits, `lock` held on `mutex_`, until it serves; false,
  // with the slot given back, when it failed to start.
  bool reserveSlotOf(const std::shared_ptr<PhpCgiManager>& manager, std::unique_lock<std::mutex>& lock);
  // Starts a manager on PHP's configuration as it is now and retires the others once it
  // serves; gives it with a slot reserved, or nothing when it could not be started (the old
  // ones go on).
  std::shared_ptr<PhpCgiManager> restartForConfiguration(std::unique_lock<std::mutex>& lock);
  // Under the lock: a new manager, Starting, that the supervisor starts.
  std::shared_ptr<PhpCgiManager> newManager(int children, bool debug = false);
  // Whether Xdebug can be had, as PHP's configuration was last read; tells once when not.
  bool xdebugAvailable();
  // How many ordinary children run a page on the cores or wait for one now (see
  // PageAdmission); nothing when /proc does not say.
  std::optional<int> workingPages() const;
  // How ordinary and debug managers are started, as PHP's configuration is now.
  struct Launches;
  Launches launches();
  // The managers as the policy sees them, under the lock. Whether a master has exited is
  // asked only when `askExits`: it costs a system call per manager.
  std::vector<ManagerView> snapshot(bool askExits = false) const;
  void superviseLoop();
  void startWaitingManagers();
  struct Review;
  Review reviewManagers();
  void refreshChildren(const std::vector<std::shared_ptr<PhpCgiManager>>& managers);
  void refreshWatch();
  void wakeSupervisor();
  // Whether stop() has begun.
  bool stopped() const;
  // Writes the .ini file that fixes the dispatcher for the document root.
  void lockDispatcher();
  void report(platform::Severity severity, const std::string& text) const;
  // Tells a failure to start or reach php-cgi once for as long as it stays the same, so
  // that every page meeting it does not repeat it.
  void noticeOnce(const std::string& failure);

  Options options_;
  PoolLimits limits_;
  std::filesystem::path program_;  // absolute: php-cgi runs in another folder
  platform::PrivateFolder folder_;  // holds the sockets
  std::unique_ptr<PhpErrorReader> errors_;
  platform::UniqueFd wake_;  // eventfd that interrupts the supervisor's poll

  mutable std::mutex mutex_;
  std::condition_variable startedOrFailed_;
  std::shared_ptr<FreedSlots> freedSlots_;
  std::shared_ptr<PageAdmission> admission_;  // ordinary pages; a debug one never waits
  std::unique_ptr<PhpConfigWatch> configWatch_;
  std::vector<std::shared_ptr<PhpCgiManager>> managers_;  // Starting, Serving and Retiring
  // Read the rest of pages that run on after their answer; stopped once PHP has ended.
  platform::KeptThreads drainThreads_{std::chrono::seconds(5)};
  bool configStale_ = false;
  bool watchStale_ = true;
  bool stopping_ = false;
  unsigned nextNumber_ = 1;
  std::string lastToldFailure_;  // until php-cgi starts again
  bool toldXdebugMissing_ = false;
  // The scan folders without Xdebug's file, built for the configuration watch it was read
  // from: a new configuration gets a new folder, so that a php-cgi still starting never
  // reads one that is being replaced.
  unsigned long long watchGeneration_ = 0;  // counts the configuration watches read
  unsigned long long scanMirrorGeneration_ = 0;
  std::string scanMirror_;
  unsigned scanMirrors_ = 0;
  // Holds the .ini file that fixes the dispatcher for the document root; empty when there
  // is none to fix.
  std::filesystem::path dispatcherLock_;
  // Where opcache keeps compiled scripts on disk, kept across starts; empty for nowhere.
  std::filesystem::path compiledScripts_;

  // Starts every php-cgi, so that their parent-death signal lives as long as the pool.
  std::thread supervisor_;
};

}  // namespace pagewick::php

#pragma once
// How many pages run at once, and whose. On a few cores, more PHP processes running than
// there are cores only share the cores among them: every page ends later, and the slowest
// ones much later. So about as many pages run at once as there are cores, and every running
// page that has taken longer than a moment while it waits (it sleeps, or waits for its
// database or another server) makes room for more: no request waits behind it for longer
// than that moment. A page that works long on the cores makes room too, later: until then
// another page would only share the cores with it.
//
// Another host than this machine takes at most a share of the pages at once and of the
// turns, and all of them together leave room for this machine's: the developer's own
// requests always find room at once, whatever the network sends. A page holds its place
// until its worker is free again, whether or not its client still waits.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace pagewick::php {

using AdmissionClock = std::chrono::steady_clock;

struct AdmissionLimits {
  int quickPagesAtOnce = 2;  // the pages that run at once while none is long
  // A page that has run this long is long while its process waits, or always where it
  // cannot be told whether processes wait.
  std::chrono::milliseconds longAfter{100};
  // A page that has run this long is long even while it works.
  std::chrono::milliseconds workingAfter{250};
  // Another host's pages at once (each holds a worker until it has ended), and those among
  // them that have not yet run `workingAfter`; 0 for no bound.
  int pagesPerHost = 0;
  int turnsPerHost = 0;
  // Other hosts' pages together leave this many places, up to `allPages`, to this machine's.
  int allPages = 0;
  int keptForThisMachine = 0;
};

// Who asks for a page to run: this machine (the developer's browser), or another host.
struct Asker {
  std::string host;  // the client's address
  bool thisMachine = false;
  bool operator==(const Asker&) const = default;
};

// One page that runs, as the turns see it.
struct RunningPage {
  AdmissionClock::time_point started;
  Asker asker;
};

// Whether a page asked for by `asker` may start now, given the pages running (oldest first)
// and, when known, how many of their processes work on the cores or wait for one: this
// machine's pages take turns among themselves (admitsAnother), whatever other hosts run;
// another host's take turns among all pages, and within its shares.
bool admitsPageOf(const Asker& asker, std::span<const RunningPage> running, const AdmissionLimits& limits,
                  AdmissionClock::time_point now, std::optional<int> working = std::nullopt);

// A request waited its whole bound for its turn.
struct TurnNotGiven : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether one more page may start now, given when the running ones started (oldest first)
// and, when known, how many of their processes work on the cores or wait for one: while
// fewer quick pages run than the bound plus the long ones. A long page thus makes room for
// two, its own place and one more, so that a burst of long pages (64 that each sleep a
// second) doubles what runs every moment.
//
// Which processes wait is told, not which pages they run: of the pages that have run
// `longAfter`, as many are long as there are processes that do not work. Every page that
// has run `workingAfter` is long. When `working` is not known, every page that has run
// `longAfter` is.
bool admitsAnother(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                   AdmissionClock::time_point now, std::optional<int> working = std::nullopt) noexcept;
// Whether any running page has run `longAfter`: only then does it matter whether its
// process waits.
bool anyRanLong(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                AdmissionClock::time_point now) noexcept;

// Lets pages start in the order they came, as the limits allow: a page that may go goes,
// even while one that came before it waits for its host's share. Thread-safe. Held by a
// shared pointer: a pass may outlive the pool that gave it (see PhpWorkerPool::Lease).
class PageAdmission : public std::enable_shared_from_this<PageAdmission> {
 public:
  // How many of the running pages' processes work on the cores or wait for one now; nothing
  // when that cannot be told. Asked only at the bound while a page has run long, without
  // the admission's lock held.
  using WorkingPages = std::function<std::optional<int>()>;

  explicit PageAdmission(AdmissionLimits limits, WorkingPages working = {})
      : limits_(limits), working_(std::move(working)) {}
  PageAdmission(const PageAdmission&) = delete;
  PageAdmission& operator=(const PageAdmission&) = delete;

  // A page's place among the running ones, from enter() until dropped.
  class Pass {
   public:
    Pass() = default;
    ~Pass() { release(); }
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    void release() noexcept;

   private:
    friend class PageAdmission;
    Pass(std::shared_ptr<PageAdmission> admission, std::list<RunningPage>::iterator page) noexcept
        : admission_(std::move(admission)), page_(page) {}
    std::shared_ptr<PageAdmission> admission_;
    std::list<RunningPage>::iterator page_;
  };

  // Waits for the page's turn, at most until `until`; then throws TurnNotGiven. Once stop()
  // has been called, admits at once.
  Pass enter(const Asker& asker = {"", true},
             AdmissionClock::time_point until = AdmissionClock::time_point::max());
  // Lets every waiting page and every later one in: the server is going.
  void stop();
  // Pages running, and waiting. For tests.
  std::size_t running() const;
  std::size_t waiting() const;
  // How often whether pages work has been asked. For tests.
  std::uint64_t timesAskedWhetherPagesWork() const;

 private:
  struct Waiter {
    Asker asker;
    std::condition_variable turn;
    std::optional<std::list<RunningPage>::iterator> admitted;
  };
  // Under the lock, which it may let go while it asks whether pages work: lets in, in the
  // order they came, every waiting page that may go now, and gives when to look again.
  AdmissionClock::time_point admitWhoMayGo(std::unique_lock<std::mutex>& lock);
  void leave(std::list<RunningPage>::iterator page) noexcept;
  // The probe's answer; nothing when it cannot be had, so that no waiting page is left in
  // line by an exception.
  std::optional<int> askWorking() const noexcept;

  const AdmissionLimits limits_;
  const WorkingPages working_;
  mutable std::mutex mutex_;
  std::list<RunningPage> running_;  // oldest first
  long thisMachineRunning_ = 0;     // of them
  std::list<Waiter*> waiting_;      // in the order they came
  std::uint64_t departures_ = 0;    // pages that left: a look made meanwhile is stale
  std::uint64_t timesAskedWhetherPagesWork_ = 0;
  bool stopped_ = false;
};

}  // namespace pagewick::php

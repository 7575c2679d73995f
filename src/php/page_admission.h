#pragma once
// How many pages run at once. On a few cores, more PHP processes running than there are
// cores only share the cores among them: every page ends later, and the slowest ones much
// later. So about as many pages run at once as there are cores, and every running page
// that has taken longer than a moment while it waits (it sleeps, or waits for its database
// or another server) makes room for more: no request waits behind it for longer than that
// moment. A page that works long on the cores makes room too, later: until then another
// page would only share the cores with it.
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

namespace pagewick::php {

using AdmissionClock = std::chrono::steady_clock;

struct AdmissionLimits {
  int quickPagesAtOnce = 2;  // the pages that run at once while none is long
  // A page that has run this long is long while its process waits, or always where it
  // cannot be told whether processes wait.
  std::chrono::milliseconds longAfter{100};
  // A page that has run this long is long even while it works.
  std::chrono::milliseconds workingAfter{250};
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
// When the clock alone may next admit another: when the oldest page not yet long by its
// running time turns long (by `longAfter` when `knowsWorking` is false, else by
// `workingAfter`). The latest time when every running page is long already.
AdmissionClock::time_point nextTurnsLong(std::span<const AdmissionClock::time_point> started,
                                         const AdmissionLimits& limits, AdmissionClock::time_point now,
                                         bool knowsWorking = false) noexcept;
// Whether any running page has run `longAfter`: only then does it matter whether its
// process waits.
bool anyRanLong(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                AdmissionClock::time_point now) noexcept;

// Lets pages start in the order they came, as the limits allow. Thread-safe. Held by a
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
    Pass(std::shared_ptr<PageAdmission> admission, std::list<AdmissionClock::time_point>::iterator start) noexcept
        : admission_(std::move(admission)), start_(start) {}
    std::shared_ptr<PageAdmission> admission_;
    std::list<AdmissionClock::time_point>::iterator start_;
  };

  // Waits for the page's turn. Once stop() has been called, admits at once.
  Pass enter();
  // Lets every waiting page and every later one in: the server is going.
  void stop();
  // Pages running, and waiting. For tests.
  std::size_t running() const;
  std::size_t waiting() const;
  // How often whether pages work has been asked. For tests.
  std::uint64_t timesAskedWhetherPagesWork() const;

 private:
  struct Waiter {
    std::condition_variable turn;
  };
  void leave(std::list<AdmissionClock::time_point>::iterator start) noexcept;
  // The probe's answer; nothing when it cannot be had, so that no waiting page is left in
  // line by an exception.
  std::optional<int> askWorking() const noexcept;

  const AdmissionLimits limits_;
  const WorkingPages working_;
  mutable std::mutex mutex_;
  std::list<AdmissionClock::time_point> running_;  // when each running page started, oldest first
  std::list<Waiter*> waiting_;                     // in the order they came; the first decides
  std::uint64_t departures_ = 0;                   // pages that left: a look made meanwhile is stale
  std::uint64_t timesAskedWhetherPagesWork_ = 0;
  bool stopped_ = false;
};

}  // namespace pagewick::php

#pragma once
// How many pages run at once. On a few cores, more PHP processes running than there are
// cores only share the cores among them: every page ends later, and the slowest ones much
// later. So about as many pages run at once as there are cores, and every running page
// that has taken longer than a moment makes room for more: it sleeps, waits for its
// database or another server, or simply works long, and no request waits behind it for
// longer than that moment.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <span>

namespace pagewick::php {

using AdmissionClock = std::chrono::steady_clock;

struct AdmissionLimits {
  int quickPagesAtOnce = 2;                  // the pages that run at once while none is long
  std::chrono::milliseconds longAfter{100};  // a page running this long is long
};

// Whether one more page may start now, given when the running ones started (oldest first):
// while fewer quick pages run than the bound plus the long ones. A long page thus makes
// room for two, its own place and one more, so that a burst of long pages (64 that each
// sleep a second) doubles what runs every moment.
bool admitsAnother(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                   AdmissionClock::time_point now) noexcept;
// When the next running page turns long, which may admit another: the oldest start not yet
// long, plus the limit. The latest time when every running page is long already.
AdmissionClock::time_point nextTurnsLong(std::span<const AdmissionClock::time_point> started,
                                         const AdmissionLimits& limits, AdmissionClock::time_point now) noexcept;

// Lets pages start in the order they came, as the limits allow. Thread-safe. Held by a
// shared pointer: a pass may outlive the pool that gave it (see PhpWorkerPool::Lease).
class PageAdmission : public std::enable_shared_from_this<PageAdmission> {
 public:
  explicit PageAdmission(AdmissionLimits limits) : limits_(limits) {}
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

 private:
  struct Waiter {
    std::condition_variable turn;
  };
  void leave(std::list<AdmissionClock::time_point>::iterator start) noexcept;

  const AdmissionLimits limits_;
  mutable std::mutex mutex_;
  std::list<AdmissionClock::time_point> running_;  // when each running page started, oldest first
  std::list<Waiter*> waiting_;                     // in the order they came; the first decides
  bool stopped_ = false;
};

}  // namespace pagewick::php

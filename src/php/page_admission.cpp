#include "php/page_admission.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace pagewick::php {

namespace {

int quickBound(const AdmissionLimits& limits) noexcept { return std::max(1, limits.quickPagesAtOnce); }

// While pages that have run long work, whether one has begun to wait is asked this often.
constexpr std::chrono::milliseconds kWorkingLookEvery{10};

long ranFor(std::span<const AdmissionClock::time_point> started, std::chrono::milliseconds time,
            AdmissionClock::time_point now) noexcept {
  const auto since = now - time;
  return std::count_if(started.begin(), started.end(), [&](auto t) { return t <= since; });
}

}  // namespace

bool admitsAnother(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                   AdmissionClock::time_point now, std::optional<int> working) noexcept {
  const long running = static_cast<long>(started.size());
  long longOnes = 0;
  if (working) {
    const long waiting = std::max(0L, running - *working);
    longOnes = std::max(std::min(ranFor(started, limits.longAfter, now), waiting),
                        ranFor(started, limits.workingAfter, now));
  } else {
    longOnes = ranFor(started, limits.longAfter, now);
  }
  const long quickOnes = running - longOnes;
  // A long page no longer counts, and makes room for one more besides: a burst of long
  // pages (64 that each sleep a second) doubles what runs every moment, and all have
  // started within a few moments.
  return quickOnes < quickBound(limits) + longOnes;
}

AdmissionClock::time_point nextTurnsLong(std::span<const AdmissionClock::time_point> started,
                                         const AdmissionLimits& limits, AdmissionClock::time_point now,
                                         bool knowsWorking) noexcept {
  const auto after = knowsWorking ? limits.workingAfter : limits.longAfter;
  const auto longSince = now - after;
  for (const auto t : started)
    if (t > longSince) return t + after;
  return now + after;
}

bool anyRanLong(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                AdmissionClock::time_point now) noexcept {
  return !started.empty() && started.front() <= now - limits.longAfter;
}

PageAdmission::Pass::Pass(Pass&& other) noexcept
    : admission_(std::move(other.admission_)), start_(other.start_) {}

PageAdmission::Pass& PageAdmission::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    release();
    admission_ = std::move(other.admission_);
    start_ = other.start_;
  }
  return *this;
}

void PageAdmission::Pass::release() noexcept {
  if (auto admission = std::exchange(admission_, nullptr)) admission->leave(start_);
}

PageAdmission::Pass PageAdmission::enter() {
  std::unique_lock lock(mutex_);
  Waiter me;
  waiting_.push_back(&me);
  const auto myPlace = std::prev(waiting_.end());
  // Only the first in line looks at the clock; the others wait until it has gone in.
  while (!stopped_) {
    if (waiting_.front() != &me) {
      me.turn.wait(lock);
      continue;
    }
    // Below the bound none can be long yet: no clock, no copy.
    if (static_cast<long>(running_.size()) < quickBound(limits_)) break;
    // A short copy, made only at the bound: the pages running at once, each a time.
    const std::vector<AdmissionClock::time_point> started(running_.begin(), running_.end());
    const auto now = AdmissionClock::now();
    std::optional<int> working;
    if (working_ && anyRanLong(started, limits_, now)) {
      // Asked without the lock, which pages leaving take; had one left meanwhile, its
      // wake-up went to nobody, so this look is made again.
      const auto seen = departures_;
      lock.unlock();
      working = askWorking();
      lock.lock();
      ++timesAskedWhetherPagesWork_;
      if (departures_ != seen) continue;
    }
    if (admitsAnother(started, limits_, now, working)) break;
    auto next = nextTurnsLong(started, limits_, now, working.has_value());
    // A page that has run long may begin to wait at any moment. Counted from after the
    // asking, which may itself take a while on a busy machine.
    if (working) next = std::min(next, AdmissionClock::now() + kWorkingLookEvery);
    me.turn.wait_until(lock, next);
  }
  waiting_.erase(myPlace);
  running_.push_back(AdmissionClock::now());
  // The next in line may go in as well (several pages turned long at once, or the stop).
  if (!waiting_.empty()) waiting_.front()->turn.notify_one();
  return Pass(shared_from_this(), std::prev(running_.end()));
}

std::optional<int> PageAdmission::askWorking() const noexcept {
  try {
    return working_();
  } catch (...) {
    return std::nullopt;  // out of memory: the clock alone decides this time
  }
}

std::uint64_t PageAdmission::timesAskedWhetherPagesWork() const {
  std::lock_guard lock(mutex_);
  return timesAskedWhetherPagesWork_;
}

void PageAdmission::leave(std::list<AdmissionClock::time_point>::iterator start) noexcept {
  std::lock_guard lock(mutex_);
  running_.erase(start);
  ++departures_;
  if (!waiting_.empty()) waiting_.front()->turn.notify_one();
}

void PageAdmission::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  ++departures_;
  for (Waiter* waiter : waiting_) waiter->turn.notify_one();
}

std::size_t PageAdmission::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

std::size_t PageAdmission::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace pagewick::php

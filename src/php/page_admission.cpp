#include "php/page_admission.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace pagewick::php {

namespace {

int quickBound(const AdmissionLimits& limits) noexcept { return std::max(1, limits.quickPagesAtOnce); }

}  // namespace

bool admitsAnother(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                   AdmissionClock::time_point now) noexcept {
  const auto longSince = now - limits.longAfter;
  const long longOnes = std::count_if(started.begin(), started.end(), [&](auto t) { return t <= longSince; });
  const long quickOnes = static_cast<long>(started.size()) - longOnes;
  // A long page no longer counts, and makes room for one more besides: a burst of long
  // pages (64 that each sleep a second) doubles what runs every moment, and all have
  // started within a few moments.
  return quickOnes < quickBound(limits) + longOnes;
}

AdmissionClock::time_point nextTurnsLong(std::span<const AdmissionClock::time_point> started,
                                         const AdmissionLimits& limits, AdmissionClock::time_point now) noexcept {
  const auto longSince = now - limits.longAfter;
  for (const auto t : started)
    if (t > longSince) return t + limits.longAfter;
  return now + limits.longAfter;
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
    if (admitsAnother(started, limits_, now)) break;
    me.turn.wait_until(lock, nextTurnsLong(started, limits_, now));
  }
  waiting_.erase(myPlace);
  running_.push_back(AdmissionClock::now());
  // The next in line may go in as well (several pages turned long at once, or the stop).
  if (!waiting_.empty()) waiting_.front()->turn.notify_one();
  return Pass(shared_from_this(), std::prev(running_.end()));
}

void PageAdmission::leave(std::list<AdmissionClock::time_point>::iterator start) noexcept {
  std::lock_guard lock(mutex_);
  running_.erase(start);
  if (!waiting_.empty()) waiting_.front()->turn.notify_one();
}

void PageAdmission::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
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

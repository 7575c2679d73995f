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

bool anyRanLong(std::span<const AdmissionClock::time_point> started, const AdmissionLimits& limits,
                AdmissionClock::time_point now) noexcept {
  return !started.empty() && started.front() <= now - limits.longAfter;
}

bool admitsPageOf(const Asker& asker, std::span<const RunningPage> running, const AdmissionLimits& limits,
                  AdmissionClock::time_point now, std::optional<int> working) {
  std::vector<AdmissionClock::time_point> started;
  started.reserve(running.size());
  if (asker.thisMachine) {
    for (const RunningPage& page : running)
      if (page.asker.thisMachine) started.push_back(page.started);
    // Which processes work is known for all pages, not for this machine's alone: at most
    // as many of its own as it runs.
    if (working) working = std::min(*working, static_cast<int>(started.size()));
    return admitsAnother(started, limits, now, working);
  }
  int others = 0;
  int theirs = 0;
  int theirQuickOnes = 0;
  for (const RunningPage& page : running) {
    started.push_back(page.started);
    if (page.asker.thisMachine) continue;
    ++others;
    if (page.asker.host != asker.host) continue;
    ++theirs;
    if (page.started > now - limits.workingAfter) ++theirQuickOnes;
  }
  if (limits.pagesPerHost > 0 && theirs >= limits.pagesPerHost) return false;
  if (limits.turnsPerHost > 0 && theirQuickOnes >= limits.turnsPerHost) return false;
  if (limits.allPages > 0 && others >= limits.allPages - limits.keptForThisMachine) return false;
  return admitsAnother(started, limits, now, working);
}

PageAdmission::Pass::Pass(Pass&& other) noexcept : admission_(std::move(other.admission_)), page_(other.page_) {}

PageAdmission::Pass& PageAdmission::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    release();
    admission_ = std::move(other.admission_);
    page_ = other.page_;
  }
  return *this;
}

void PageAdmission::Pass::release() noexcept {
  if (auto admission = std::exchange(admission_, nullptr)) admission->leave(page_);
}

PageAdmission::Pass PageAdmission::enter(const Asker& asker, AdmissionClock::time_point until) {
  std::unique_lock lock(mutex_);
  Waiter me{asker, {}, std::nullopt};
  waiting_.push_back(&me);
  const auto myPlace = std::prev(waiting_.end());
  // Whoever waits first looks at the clock; the others wait to be let in, or for their turn
  // to be first.
  while (!me.admitted) {
    const auto next = admitWhoMayGo(lock);
    if (me.admitted) break;
    if (AdmissionClock::now() >= until) {
      waiting_.erase(myPlace);
      if (!waiting_.empty()) waiting_.front()->turn.notify_one();
      throw TurnNotGiven("no page could start within the wait");
    }
    me.turn.wait_until(lock, waiting_.front() == &me ? std::min(next, until) : until);
  }
  waiting_.erase(myPlace);
  if (!waiting_.empty()) waiting_.front()->turn.notify_one();
  return Pass(shared_from_this(), *me.admitted);
}

AdmissionClock::time_point PageAdmission::admitWhoMayGo(std::unique_lock<std::mutex>& lock) {
  while (true) {
    // The common case, one of this machine's pages below the bound with nobody before it:
    // no clock, no copy.
    if (!stopped_ && waiting_.size() == 1 && waiting_.front()->asker.thisMachine && !waiting_.front()->admitted &&
        thisMachineRunning_ < quickBound(limits_)) {
      Waiter* only = waiting_.front();
      running_.push_back({AdmissionClock::now(), only->asker});
      ++thisMachineRunning_;
      only->admitted = std::prev(running_.end());
      return AdmissionClock::time_point::max();
    }
    if (stopped_) {
      for (Waiter* waiter : waiting_)
        if (!waiter->admitted) {
          running_.push_back({AdmissionClock::now(), waiter->asker});
          if (waiter->asker.thisMachine) ++thisMachineRunning_;
          waiter->admitted = std::prev(running_.end());
          waiter->turn.notify_one();
        }
      return AdmissionClock::time_point::max();
    }
    // A short copy, the pages running at once; the first waiter alone, below the bound for
    // all, goes without it.
    std::vector<RunningPage> pages(running_.begin(), running_.end());
    const auto now = AdmissionClock::now();
    std::optional<int> working;
    std::vector<AdmissionClock::time_point> started;
    started.reserve(pages.size());
    for (const RunningPage& page : pages) started.push_back(page.started);
    if (working_ && static_cast<long>(pages.size()) >= quickBound(limits_) && anyRanLong(started, limits_, now)) {
      // Asked without the lock, which pages leaving take; had one left meanwhile, its
      // wake-up went to nobody, so this look is made again.
      const auto seen = departures_;
      lock.unlock();
      working = askWorking();
      lock.lock();
      ++timesAskedWhetherPagesWork_;
      if (departures_ != seen) continue;
    }
    for (Waiter* waiter : waiting_) {
      if (waiter->admitted || !admitsPageOf(waiter->asker, pages, limits_, now, working)) continue;
      running_.push_back({now, waiter->asker});
      if (waiter->asker.thisMachine) ++thisMachineRunning_;
      waiter->admitted = std::prev(running_.end());
      pages.push_back(running_.back());
      waiter->turn.notify_one();
    }
    // The next moment the clock alone may let one in: a page turning long, or another
    // host's page no longer quick. While pages that have run long work, whether one has
    // begun to wait is asked again soon, counted from after the asking.
    auto next = AdmissionClock::time_point::max();
    for (const auto t : started)
      for (const auto after : {limits_.longAfter, limits_.workingAfter})
        if (t + after > now) next = std::min(next, t + after);
    if (working) next = std::min(next, AdmissionClock::now() + kWorkingLookEvery);
    return next;
  }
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

void PageAdmission::leave(std::list<RunningPage>::iterator page) noexcept {
  std::lock_guard lock(mutex_);
  if (page->asker.thisMachine) --thisMachineRunning_;
  running_.erase(page);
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

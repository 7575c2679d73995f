#pragma once
// What the pool of php-cgi managers decides, from a snapshot of its managers and the time
// it is given: where a request goes, and what the supervisor does with each manager when it
// looks them over. No process, lock or clock of its own, so that every rule is tested as a
// table of cases; PhpWorkerPool carries the decisions out.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace pagewick::php {

// How far along a manager is.
enum class ManagerState {
  Starting,    // requests may reserve its slots and wait for it
  Serving,
  Refreshing,  // its children are being replaced by fresh ones; requests wait
  Retiring,    // takes no more requests; ended once the ones it runs are done
  Failed,      // could not be started
};

// Whether a manager may go from `from` to `to`. Failed is final, and Retiring leads only
// there (a manager retired while it was still starting, whose start then failed).
bool canMove(ManagerState from, ManagerState to) noexcept;

using PoolClock = std::chrono::steady_clock;

// One manager as the policy sees it.
struct ManagerView {
  ManagerState state = ManagerState::Starting;
  int children = 1;
  // Slots held by requests, from their reservation until php-cgi has finished their
  // connection: a page whose client has gone still holds its slot while it runs.
  int busy = 0;
  PoolClock::time_point lastUsed{};  // when a slot was last reserved or released
  unsigned long long servedSinceRefresh = 0;
  bool masterExited = false;
  bool debug = false;  // runs pages under a debugger, for the requests that ask for one
  // Busy slots whose page has been answered and runs on to its end (work after the answer,
  // as MediaWiki's updates after fastcgi_finish_request).
  int answered = 0;
};

struct PoolLimits {
  int childrenPerManager = 8;    // the first manager's, and one started for a new configuration
  int childrenWhenGrowing = 32;  // a manager started because every child was busy
  int childrenForDebug = 2;      // a debug manager's: a page paused at a breakpoint holds one
  int managersKept = 1;          // never ended for being idle
  int maxWorkers = 72;           // php-cgi children in all
  std::chrono::milliseconds idleEnd{1000};
  std::chrono::milliseconds debugIdleEnd{5000};  // a debugger's manager: its pages come slower
  std::chrono::milliseconds refreshWhenIdle{30000};
};

// Children that exist or will: all of a manager that takes requests or will, only the busy
// and lost ones of a retiring manager, none of a failed one.
int workersHeld(std::span<const ManagerView> managers);

// Where a request that needs a child goes: a free slot of the first manager of its kind
// (debug or not) that has one (a manager starting or refreshing is back within moments:
// waiting for it costs less than starting another); else a new manager of its kind while
// the bound leaves room, with more children when others already serve (under load a php-cgi
// start costs more than forking children from it); else the queue.
struct Placement {
  enum class Kind { Take, Start, Queue };
  Kind kind = Kind::Queue;
  std::size_t manager = 0;  // Take: which one, by its place in the snapshot
  int children = 0;         // Start: how many
  bool operator==(const Placement&) const = default;
};
Placement placeRequest(std::span<const ManagerView> managers, const PoolLimits& limits, bool debug = false);

// Whether a request that placeRequest() would start another manager for first waits a
// moment for a child of one that takes requests: some of their children are held by pages
// already answered, whose clients wait for nothing. Such pages end soon as a rule, and the
// running pages are bounded by their turns already: a manager started now would start on
// busy cores and compile its scripts anew, slowing every page for the little room it gives.
// A debugger's request never waits.
bool waitsForAnsweredPages(std::span<const ManagerView> managers, bool debug = false);

// Whether a change of PHP's configuration starts a new manager for the request that notices
// it: only when one serves on the old configuration. It may go past the bound while the old
// managers finish their pages.
bool restartsForConfiguration(std::span<const ManagerView> managers, bool configurationChanged);

// What one look over the managers does, in order; a manager may take two steps (retired,
// then ended at once when it runs nothing).
struct ReviewStep {
  enum class Kind {
    RetireEnded,  // its master exited: the next page starts another
    RetireIdle,   // beyond the managers kept (a debug one never is), and idle for idleEnd
    Refresh,      // the whole pool idle for refreshWhenIdle: its children are replaced
    End,          // retiring and running nothing
  };
  Kind kind;
  std::size_t manager;
  bool operator==(const ReviewStep&) const = default;
};
std::vector<ReviewStep> reviewManagers(std::span<const ManagerView> managers, const PoolLimits& limits,
                                       PoolClock::time_point now);

// How long the supervisor may wait before it looks again when nothing wakes it: while
// something waits to be ended, reclaimed or refreshed; otherwise nothing (until woken).
std::optional<std::chrono::milliseconds> nextReviewIn(std::span<const ManagerView> managers, const PoolLimits& limits);

}  // namespace pagewick::php

#include "php/worker_pool_policy.h"

#include <algorithm>

namespace pagewick::php {
namespace {

// How often the managers are looked over while something waits for it.
constexpr std::chrono::milliseconds kReviewInterval{500};

bool takesRequests(ManagerState state) {
  return state == ManagerState::Serving || state == ManagerState::Starting || state == ManagerState::Refreshing;
}

bool runsNothing(const ManagerView& manager) { return manager.busy == 0; }

}  // namespace

bool canMove(ManagerState from, ManagerState to) noexcept {
  using S = ManagerState;
  switch (from) {
    case S::Starting:
      return to == S::Serving || to == S::Failed || to == S::Retiring;
    case S::Serving:
      return to == S::Refreshing || to == S::Retiring;
    case S::Refreshing:
      return to == S::Serving || to == S::Retiring;
    case S::Retiring:  // a manager retired while it was starting may still fail to start
      return to == S::Failed;
    case S::Failed:
      return false;
  }
  return false;
}

int workersHeld(std::span<const ManagerView> managers) {
  int held = 0;
  for (const ManagerView& manager : managers) {
    if (manager.state == ManagerState::Retiring) {
      held += manager.busy;
    } else if (manager.state != ManagerState::Failed) {
      held += manager.children;
    }
  }
  return held;
}

Placement placeRequest(std::span<const ManagerView> managers, const PoolLimits& limits, bool debug) {
  for (std::size_t i = 0; i < managers.size(); ++i) {
    const ManagerView& manager = managers[i];
    if (manager.debug == debug && takesRequests(manager.state) && manager.busy < manager.children)
      return {Placement::Kind::Take, i, 0};
  }
  const int room = limits.maxWorkers - workersHeld(managers);
  // Idle ordinary children may fill the bound for good, and they never take a debug
  // request: the first debug manager may go past it, as a few children only.
  const bool anyDebug = std::any_of(managers.begin(), managers.end(),
                                    [](const ManagerView& m) { return m.debug && takesRequests(m.state); });
  if (debug && room <= 0 && !anyDebug) return {Placement::Kind::Start, 0, limits.childrenForDebug};
  if (room <= 0) return {Placement::Kind::Queue, 0, 0};
  const bool growing = std::any_of(managers.begin(), managers.end(), [](const ManagerView& m) {
    return !m.debug && m.state == ManagerState::Serving;
  });
  const int wanted = debug     ? limits.childrenForDebug
                     : growing ? limits.childrenWhenGrowing
                               : limits.childrenPerManager;
  return {Placement::Kind::Start, 0, std::max(1, std::min(wanted, room))};
}

bool waitsForAnsweredPages(std::span<const ManagerView> managers, bool debug) {
  return !debug && std::any_of(managers.begin(), managers.end(), [](const ManagerView& m) {
           return !m.debug && takesRequests(m.state) && m.answered > 0;
         });
}

bool restartsForConfiguration(std::span<const ManagerView> managers, bool configurationChanged) {
  return configurationChanged && std::any_of(managers.begin(), managers.end(), [](const ManagerView& m) {
           return m.state == ManagerState::Serving || m.state == ManagerState::Refreshing;
         });
}

std::vector<ReviewStep> reviewManagers(std::span<const ManagerView> managers, const PoolLimits& limits,
                                       PoolClock::time_point now) {
  // After a burst, the managers kept for the next page hold the memory their children grew
  // to: once nothing has run for a while, their children are replaced by fresh ones.
  const bool poolIdle = std::all_of(managers.begin(), managers.end(), [&](const ManagerView& m) {
    return m.state != ManagerState::Starting && runsNothing(m) && now - m.lastUsed >= limits.refreshWhenIdle;
  });
  std::vector<ReviewStep> steps;
  int serving = 0;
  for (std::size_t i = 0; i < managers.size(); ++i) {
    const ManagerView& manager = managers[i];
    ManagerState state = manager.state;
    if (state == ManagerState::Serving && manager.masterExited) {
      steps.push_back({ReviewStep::Kind::RetireEnded, i});
      state = ManagerState::Retiring;
    }
    if (state == ManagerState::Serving) {
      // The oldest stay; the others, and every debug manager, end once they have been idle
      // for a while.
      const bool kept = !manager.debug && ++serving <= limits.managersKept;
      const auto idleEnd = manager.debug ? limits.debugIdleEnd : limits.idleEnd;
      if (!kept && runsNothing(manager) && now - manager.lastUsed >= idleEnd) {
        steps.push_back({ReviewStep::Kind::RetireIdle, i});
        state = ManagerState::Retiring;
      } else if (poolIdle && manager.servedSinceRefresh > 0) {
        steps.push_back({ReviewStep::Kind::Refresh, i});
      }
    }
    if (state == ManagerState::Retiring && runsNothing(manager)) steps.push_back({ReviewStep::Kind::End, i});
  }
  return steps;
}

std::optional<std::chrono::milliseconds> nextReviewIn(std::span<const ManagerView> managers,
                                                      const PoolLimits& limits) {
  int serving = 0;
  bool soon = false;
  for (const ManagerView& manager : managers) {
    if (manager.state == ManagerState::Retiring) soon = true;
    if (manager.state == ManagerState::Serving) {
      // A debug manager ends when idle: it is looked at until then.
      if (manager.debug || ++serving > limits.managersKept) soon = true;
      // From its first page on, a manager is looked at now and then to refresh its children
      // after a pause.
      if (manager.servedSinceRefresh > 0) soon = true;
    }
  }
  if (!soon) return std::nullopt;
  return std::max(std::chrono::milliseconds(1), std::min(kReviewInterval, limits.refreshWhenIdle));
}

}  // namespace pagewick::php

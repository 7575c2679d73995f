#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "php/worker_pool_policy.h"

namespace pagewick::php {
namespace {

using namespace std::chrono_literals;
using S = ManagerState;
using Step = ReviewStep::Kind;

// A fixed moment: a manager's last use is told as how long before it.
const PoolClock::time_point kNow = PoolClock::time_point(1h);

struct M {
  S state = S::Serving;
  int children = 8;
  int busy = 0;
  std::chrono::milliseconds idleFor = 0ms;
  unsigned long long served = 0;
  bool exited = false;
  bool debug = false;
  int answered = 0;

  ManagerView view() const { return {state, children, busy, kNow - idleFor, served, exited, debug, answered}; }
};

std::vector<ManagerView> views(const std::vector<M>& managers) {
  std::vector<ManagerView> out;
  for (const M& m : managers) out.push_back(m.view());
  return out;
}

PoolLimits limits(int maxWorkers = 72) {
  PoolLimits l;
  l.childrenPerManager = 8;
  l.childrenWhenGrowing = 32;
  l.managersKept = 1;
  l.maxWorkers = maxWorkers;
  l.idleEnd = 5s;
  l.debugIdleEnd = 20s;
  l.refreshWhenIdle = 30s;
  return l;
}

TEST(WorkerPoolPolicy, AManagerMovesOnlyForwardAndFinalStatesStay) {
  const std::vector<S> all{S::Starting, S::Serving, S::Refreshing, S::Retiring, S::Failed};
  const std::vector<std::pair<S, S>> allowed{{S::Starting, S::Serving},    {S::Starting, S::Failed},
                                             {S::Starting, S::Retiring},   {S::Serving, S::Refreshing},
                                             {S::Serving, S::Retiring},    {S::Refreshing, S::Serving},
                                             {S::Refreshing, S::Retiring}, {S::Retiring, S::Failed}};
  for (S from : all)
    for (S to : all) {
      const bool expected = std::find(allowed.begin(), allowed.end(), std::pair{from, to}) != allowed.end();
      EXPECT_EQ(canMove(from, to), expected) << static_cast<int>(from) << " -> " << static_cast<int>(to);
    }
}

// Where a request goes, for the pool as it stands.
struct PlacementCase {
  std::string name;
  std::vector<M> managers;
  int maxWorkers;
  Placement expected;
  bool debug = false;  // the request asks for a debugger
};

void expectPlacements(const std::vector<PlacementCase>& cases) {
  for (const PlacementCase& c : cases) {
    const auto snapshot = views(c.managers);
    EXPECT_EQ(placeRequest(snapshot, limits(c.maxWorkers), c.debug), c.expected) << c.name;
  }
}

TEST(WorkerPoolPolicy, ARequestTakesAFreeSlotElseGrowsUnderTheBoundElseQueues) {
  using K = Placement::Kind;
  expectPlacements({
      {"nothing yet: a first manager of the usual size", {}, 72, {K::Start, 0, 8}},
      {"a free slot", {{.busy = 3}}, 72, {K::Take, 0, 0}},
      {"the first with a free slot, in order", {{.busy = 8}, {.busy = 1}, {.busy = 0}}, 72, {K::Take, 1, 0}},
      {"a starting manager's slot is waited for", {{.state = S::Starting}}, 72, {K::Take, 0, 0}},
      {"so is a refreshing one's", {{.state = S::Refreshing, .busy = 2}}, 72, {K::Take, 0, 0}},
      {"a retiring manager takes nothing", {{.state = S::Retiring, .busy = 1}}, 72, {K::Start, 0, 8}},
      {"all busy: grows by more children", {{.busy = 8}}, 72, {K::Start, 0, 32}},
      {"growth is cut to the room left", {{.busy = 8}, {.children = 32, .busy = 32}}, 50, {K::Start, 0, 10}},
      {"at the bound: queue", {{.busy = 8}, {.children = 32, .busy = 32}}, 40, {K::Queue, 0, 0}},
      {"a retiring manager's busy workers count against the bound",
       {{.busy = 8}, {.state = S::Retiring, .children = 32, .busy = 32}},
       40,
       {K::Queue, 0, 0}},
      {"a retiring manager's idle children do not", {{.busy = 8}, {.state = S::Retiring, .children = 32, .busy = 1}}, 40,
       {K::Start, 0, 31}},
      {"a failed manager counts for nothing", {{.state = S::Failed, .children = 72}}, 72, {K::Start, 0, 8}},
      {"a bound below the usual size", {}, 3, {K::Start, 0, 3}},
  });
}

// A request for a debugger goes to a debug manager, one without to an ordinary one; both
// count against one bound.
TEST(WorkerPoolPolicy, DebugRequestsAndOthersNeverShareAManager) {
  using K = Placement::Kind;
  expectPlacements({
      {"the first debug request starts a debug manager of two", {{}}, 72, {K::Start, 0, 2}, true},
      {"it takes a debug manager's free slot", {{}, {.children = 2, .busy = 1, .debug = true}}, 72, {K::Take, 1, 0}, true},
      {"a paused page holds one child: the next starts another", {{}, {.children = 2, .busy = 2, .debug = true}}, 72, {K::Start, 0, 2}, true},
      {"an ordinary request never takes a debug child", {{.busy = 8}, {.children = 2, .debug = true}}, 72, {K::Start, 0, 32}, false},
      {"a debug manager alone is no reason to grow large", {{.children = 2, .debug = true}}, 72, {K::Start, 0, 8}, false},
      {"debug children count against the bound", {{.busy = 8}, {.children = 2, .busy = 2, .debug = true}}, 10, {K::Queue, 0, 0}, true},
      {"idle ordinary children at the bound: the first debug manager goes past it", {{}}, 8, {K::Start, 0, 2}, true},
      {"an ordinary request at the bound still queues", {{.busy = 8}}, 8, {K::Queue, 0, 0}, false},
  });
}

// A request that would grow the pool waits a moment first when children only finish pages
// whose answers have gone out.
TEST(WorkerPoolPolicy, GrowthWaitsForAnsweredPagesOfManagersThatTakeRequests) {
  struct Case {
    std::string name;
    std::vector<M> managers;
    bool debug;
    bool expected;
  };
  const std::vector<Case> cases{
      {"every child answering its page", {{.busy = 8}}, false, false},
      {"one child finishing an answered page", {{.busy = 8, .answered = 1}}, false, true},
      {"in a manager grown beside the first", {{.busy = 8}, {.children = 32, .busy = 32, .answered = 2}}, false, true},
      {"a retiring manager's answered pages free no slot for this request",
       {{.busy = 8}, {.state = S::Retiring, .busy = 3, .answered = 3}}, false, false},
      {"a debugger's page never waits", {{.busy = 8, .answered = 4}}, true, false},
      {"nor does an ordinary one for a debug manager's", {{.busy = 8}, {.children = 2, .busy = 2, .debug = true, .answered = 1}}, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(waitsForAnsweredPages(views(c.managers), c.debug), c.expected) << c.name;
}

TEST(WorkerPoolPolicy, AChangedConfigurationRestartsOnlyWhatServesOnTheOldOne) {
  EXPECT_TRUE(restartsForConfiguration(views({{.state = S::Serving}}), true));
  EXPECT_TRUE(restartsForConfiguration(views({{.state = S::Refreshing}}), true));
  EXPECT_FALSE(restartsForConfiguration(views({{.state = S::Serving}}), false));
  // A manager still starting reads the configuration as it is now.
  EXPECT_FALSE(restartsForConfiguration(views({{.state = S::Starting}}), true));
  EXPECT_FALSE(restartsForConfiguration(views({{.state = S::Retiring}, {.state = S::Failed}}), true));
}

// One look over the managers, at kNow.
TEST(WorkerPoolPolicy, AReviewRetiresEndsAndRefreshesAsTheStateAndTheTimeSay) {
  struct Case {
    std::string name;
    std::vector<M> managers;
    std::vector<ReviewStep> expected;
  };
  const std::vector<Case> cases{
      {"one busy manager: nothing", {{.busy = 1, .served = 5}}, {}},
      {"a master that exited is retired and, idle, ended", {{.served = 3, .exited = true}},
       {{Step::RetireEnded, 0}, {Step::End, 0}}},
      {"one that exited with pages running waits for them", {{.busy = 2, .exited = true}}, {{Step::RetireEnded, 0}}},
      {"a second manager idle for idleEnd retires and ends",
       {{.idleFor = 10s, .served = 0}, {.idleFor = 5s}},
       {{Step::RetireIdle, 1}, {Step::End, 1}}},
      {"not before idleEnd", {{.idleFor = 10s}, {.idleFor = 4999ms}}, {}},
      {"the first is kept however long it idles", {{.idleFor = 1h}}, {}},
      {"a second one whose page runs on stays", {{}, {.busy = 1, .idleFor = 1min}}, {}},
      {"a retiring manager ends once it runs nothing", {{}, {.state = S::Retiring}}, {{Step::End, 1}}},
      {"not while a page whose client has gone still runs", {{}, {.state = S::Retiring, .busy = 1}}, {}},
      {"the whole pool idle for refreshWhenIdle: served managers are refreshed",
       {{.idleFor = 31s, .served = 7}, {.state = S::Retiring, .idleFor = 31s}},
       {{Step::Refresh, 0}, {Step::End, 1}}},
      {"a manager that served nothing since is left as it is", {{.idleFor = 31s, .served = 0}}, {}},
      {"no refresh while any manager ran recently", {{.idleFor = 31s, .served = 7}, {.busy = 1}}, {}},
      {"nor while one is starting", {{.idleFor = 31s, .served = 7}, {.state = S::Starting, .idleFor = 31s}}, {}},
      {"a starting or failed manager is left alone", {{.state = S::Starting, .idleFor = 1h}, {.state = S::Failed}}, {}},
      {"a debug manager is never kept: idle, it ends", {{.children = 2, .idleFor = 20s, .debug = true}, {}},
       {{Step::RetireIdle, 0}, {Step::End, 0}}},
      {"later than an ordinary one: a debugger's pages come slower",
       {{}, {.children = 2, .idleFor = 6s, .debug = true}, {.idleFor = 6s}}, {{Step::RetireIdle, 2}, {Step::End, 2}}},
      {"not while a page is paused in it", {{.children = 2, .busy = 1, .idleFor = 1h, .debug = true}}, {}},
  };
  for (const Case& c : cases) {
    const auto snapshot = views(c.managers);
    EXPECT_EQ(reviewManagers(snapshot, limits(), kNow), c.expected) << c.name;
  }
}

TEST(WorkerPoolPolicy, TheSupervisorLooksAgainOnlyWhileSomethingWaitsForIt) {
  struct Case {
    std::string name;
    std::vector<M> managers;
    bool soon;
  };
  const std::vector<Case> cases{
      {"one manager that served nothing since its refresh", {{}}, false},
      {"one that served: its refresh comes after a pause", {{.served = 1}}, true},
      {"a retiring one", {{}, {.state = S::Retiring}}, true},
      {"more managers than are kept", {{}, {}}, true},
      {"a starting one alone", {{.state = S::Starting}}, false},
      {"a debug manager, until it ends", {{}, {.debug = true}}, true},
  };
  for (const Case& c : cases) {
    const auto snapshot = views(c.managers);
    const auto next = nextReviewIn(snapshot, limits());
    EXPECT_EQ(next.has_value(), c.soon) << c.name;
    if (next) {
      EXPECT_EQ(*next, 500ms) << c.name;
    }
  }
  PoolLimits quick = limits();
  quick.refreshWhenIdle = 200ms;
  EXPECT_EQ(nextReviewIn(views({{.served = 1}}), quick), std::optional(200ms));
}

}  // namespace
}  // namespace pagewick::php

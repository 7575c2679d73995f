#include "php/page_admission.h"

#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace pagewick::php {
namespace {

using test::eventually;
using namespace std::chrono_literals;
using Clock = AdmissionClock;

TEST(PageAdmissionRule, AboutAsManyAsTheCoresRunAndEveryLongPageMakesRoomForTwo) {
  const AdmissionLimits limits{.quickPagesAtOnce = 2, .longAfter = 50ms};
  const Clock::time_point now{};
  const auto t = [&](std::chrono::milliseconds ago) { return now + 10s - ago; };
  const Clock::time_point at = now + 10s;
  struct Case {
    std::vector<Clock::time_point> started;
    bool admits;
  };
  const Case cases[] = {
      {{}, true},
      {{t(1ms)}, true},
      {{t(1ms), t(2ms)}, false},                    // the cores are taken by quick pages
      {{t(50ms), t(2ms)}, true},                    // one of them has run long
      {{t(50ms), t(3ms), t(2ms), t(1ms)}, false},  // room for two besides it, taken
      {{t(60ms), t(50ms), t(3ms), t(2ms), t(1ms)}, true},
      {{t(900ms), t(800ms), t(700ms), t(600ms)}, true},  // all long: never a wait behind them
  };
  for (const auto& c : cases) EXPECT_EQ(admitsAnother(c.started, limits, at), c.admits) << c.started.size();

  // The waiting request looks again when the oldest quick page turns long.
  const std::vector<Clock::time_point> running{t(60ms), t(30ms), t(10ms)};
  EXPECT_EQ(nextTurnsLong(running, limits, at), t(30ms) + 50ms);
  // A bound of none still lets one page run.
  EXPECT_TRUE(admitsAnother({}, AdmissionLimits{.quickPagesAtOnce = 0}, at));
}

// Where /proc tells which processes work: a page that works keeps its place until it has
// run `workingAfter`, since another would only share the cores with it; a page that waits
// makes room after `longAfter`, as all do where it cannot be told.
TEST(PageAdmissionRule, APageThatWaitsMakesRoomSoonAndOneThatWorksLate) {
  const AdmissionLimits limits{.quickPagesAtOnce = 2, .longAfter = 20ms, .workingAfter = 250ms};
  const Clock::time_point at = Clock::time_point{} + 10s;
  const auto t = [&](std::chrono::milliseconds ago) { return at - ago; };
  struct Case {
    std::vector<Clock::time_point> started;
    std::optional<int> working;
    bool admits;
  };
  const Case cases[] = {
      {{t(30ms), t(2ms)}, std::nullopt, true},  // not told: the clock alone
      {{t(150ms), t(2ms)}, 2, false},           // both work: the cores are taken
      {{t(30ms), t(2ms)}, 1, true},              // one waits, and has run long enough
      {{t(10ms), t(2ms)}, 0, false},             // both wait, but only a moment yet
      {{t(300ms), t(2ms)}, 2, true},             // it works, but has run long in all
      // Four sleepers of a burst: every one makes room for two.
      {{t(40ms), t(30ms), t(25ms), t(21ms)}, 0, true},
      // Three of four wait, but only two of them have run long enough: room for two more
      // besides the two quick ones, taken.
      {{t(40ms), t(30ms), t(5ms), t(1ms), t(1ms), t(1ms)}, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admitsAnother(c.started, limits, at, c.working), c.admits)
        << c.started.size() << " running, " << c.working.value_or(-1) << " working";

  // Told whether pages work, the clock alone admits another once the oldest works long.
  const std::vector<Clock::time_point> running{t(60ms), t(10ms)};
  EXPECT_EQ(nextTurnsLong(running, limits, at, true), t(60ms) + 250ms);
  EXPECT_EQ(nextTurnsLong(running, limits, at, false), t(10ms) + 20ms);
}

// Enters on a thread of its own; `entered` is set once it has.
struct Entrant {
  explicit Entrant(PageAdmission& admission)
      : thread([&] {
          pass = admission.enter();
          entered.store(true);
        }) {}
  ~Entrant() { thread.join(); }
  PageAdmission::Pass pass;
  std::atomic<bool> entered{false};
  std::thread thread;
};

TEST(PageAdmission, APageWaitsForAQuickOneToEndAndTheyGoInTheOrderTheyCame) {
  // Pages are never long here: only an end makes room.
  auto admission = std::make_shared<PageAdmission>(AdmissionLimits{.quickPagesAtOnce = 2, .longAfter = 1h});
  PageAdmission::Pass first = admission->enter();
  PageAdmission::Pass second = admission->enter();
  Entrant third(*admission);
  ASSERT_TRUE(eventually([&] { return admission->waiting() == 1; }));
  Entrant fourth(*admission);
  ASSERT_TRUE(eventually([&] { return admission->waiting() == 2; }));
  EXPECT_FALSE(third.entered.load());

  first.release();
  ASSERT_TRUE(eventually([&] { return third.entered.load(); }));
  EXPECT_FALSE(fourth.entered.load());  // the one that came first goes first
  EXPECT_EQ(admission->running(), 2u);
  PageAdmission::Pass moved = std::move(second);  // a pass that moves still holds its place
  EXPECT_EQ(admission->running(), 2u);
  moved = PageAdmission::Pass();
  ASSERT_TRUE(eventually([&] { return fourth.entered.load(); }));
}

TEST(PageAdmission, PagesThatRunLongLetOthersInWithoutEnding) {
  auto admission = std::make_shared<PageAdmission>(AdmissionLimits{.quickPagesAtOnce = 1, .longAfter = 20ms});
  PageAdmission::Pass sleeper = admission->enter();
  // Nothing ends, yet every one goes in: the running pages turn long one after another.
  std::vector<std::unique_ptr<Entrant>> entrants;
  for (int i = 0; i < 8; ++i) entrants.push_back(std::make_unique<Entrant>(*admission));
  EXPECT_TRUE(eventually([&] { return admission->running() == 9; }));
}

TEST(PageAdmission, APageThatWorksHoldsItsPlaceUntilItsProcessWaits) {
  std::atomic<int> working{1};
  std::atomic<int> asked{0};
  auto admission = std::make_shared<PageAdmission>(
      AdmissionLimits{.quickPagesAtOnce = 1, .longAfter = 1ms, .workingAfter = 1h},
      [&]() -> std::optional<int> {
        ++asked;
        return working.load();
      });
  PageAdmission::Pass busy = admission->enter();
  Entrant next(*admission);
  ASSERT_TRUE(eventually([&] { return admission->waiting() == 1; }));
  // It is asked again and again meanwhile, and the answer stays: the page works.
  ASSERT_TRUE(eventually([&] { return asked.load() >= 3; }));
  EXPECT_FALSE(next.entered.load());
  // Its process begins to wait (for its database, say): the next page goes in without a
  // page ending.
  working.store(0);
  EXPECT_TRUE(eventually([&] { return next.entered.load(); }));
  EXPECT_EQ(admission->running(), 2u);
}

TEST(PageAdmission, StopLetsEveryWaitingPageIn) {
  auto admission = std::make_shared<PageAdmission>(AdmissionLimits{.quickPagesAtOnce = 1, .longAfter = 1h});
  PageAdmission::Pass held = admission->enter();
  Entrant a(*admission), b(*admission);
  ASSERT_TRUE(eventually([&] { return admission->waiting() == 2; }));
  admission->stop();
  EXPECT_TRUE(eventually([&] { return a.entered.load() && b.entered.load(); }));
  PageAdmission::Pass late = admission->enter();  // at once
  EXPECT_EQ(admission->running(), 4u);
}

}  // namespace
}  // namespace pagewick::php

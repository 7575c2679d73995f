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
}

// Another host takes at most its share of the pages at once and of the turns, and other
// hosts together leave room for this machine's, whose pages take turns among themselves.
TEST(PageAdmissionRule, AnotherHostWaitsForItsShareWhileThisMachineFindsRoom) {
  const AdmissionLimits limits{.quickPagesAtOnce = 2, .longAfter = 20ms, .workingAfter = 250ms, .pagesPerHost = 3,
                               .turnsPerHost = 1, .allPages = 8, .keptForThisMachine = 2};
  const Clock::time_point at = Clock::time_point{} + 10s;
  const auto t = [&](std::chrono::milliseconds ago) { return at - ago; };
  const Asker me{"127.0.0.1", true};
  const Asker other{"10.0.0.2", false};
  const Asker third{"10.0.0.3", false};
  struct Case {
    std::string name;
    std::vector<RunningPage> running;
    Asker asker;
    bool admits;
  };
  const std::vector<Case> cases{
      {"nothing runs", {}, other, true},
      {"its one turn is taken by a quick page", {{t(5ms), other}}, other, false},
      {"another host's turn is its own", {{t(5ms), other}}, third, true},
      {"its page works past the turn's bound: room again", {{t(300ms), other}}, other, true},
      {"three long pages are its share", {{t(900ms), other}, {t(800ms), other}, {t(700ms), other}}, other, false},
      {"this machine's pages take turns among themselves",
       {{t(900ms), other}, {t(800ms), other}, {t(700ms), other}, {t(5ms), third}, {t(5ms), third}}, me, true},
      {"and wait only for their own", {{t(5ms), me}, {t(4ms), me}, {t(900ms), other}}, me, false},
      {"while a host waits for this machine's quick pages too", {{t(5ms), me}, {t(4ms), me}}, other, false},
      {"hosts together leave this machine its room",
       {{t(900ms), other}, {t(900ms), other}, {t(900ms), other}, {t(900ms), third}, {t(900ms), third},
        {t(900ms), third}},
       Asker{"10.0.0.4", false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitsPageOf(c.asker, c.running, limits, at), c.admits) << c.name;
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

// A host that waits for its share holds back nobody who came after it, and a page that
// cannot start within its wait is told so.
TEST(PageAdmission, AHostAtItsShareWaitsAloneAndNoLongerThanItsWait) {
  auto admission = std::make_shared<PageAdmission>(
      AdmissionLimits{.quickPagesAtOnce = 4, .longAfter = 1h, .workingAfter = 1h, .pagesPerHost = 1, .turnsPerHost = 1});
  const Asker other{"10.0.0.2", false};
  PageAdmission::Pass first = admission->enter(other);
  std::atomic<bool> refused{false};
  std::jthread waiting([&] {
    try {
      admission->enter(other, Clock::now() + 200ms);
    } catch (const TurnNotGiven&) {
      refused = true;
    }
  });
  ASSERT_TRUE(eventually([&] { return admission->waiting() == 1; }));
  // Behind it, this machine and a third host go in at once.
  PageAdmission::Pass mine = admission->enter({"127.0.0.1", true}, Clock::now() + 1h);
  PageAdmission::Pass third = admission->enter({"10.0.0.3", false}, Clock::now() + 1h);
  EXPECT_EQ(admission->running(), 3u);
  EXPECT_TRUE(eventually([&] { return refused.load(); }));
  EXPECT_EQ(admission->waiting(), 0u);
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

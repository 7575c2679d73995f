#include "php/page_admission.h"

#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace pagewick::php {
namespace {

using test::eventually;
using namespace std::chrono_literals;
using Clock = AdmissionClock;

TEST(PageAdmissionRule, AboutAsManyAsTheCoresRunAndEveryLongPageMakesRoomForTwo) {
  const AdmissionLimits limits{2, 50ms};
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
  EXPECT_TRUE(admitsAnother({}, AdmissionLimits{0, 50ms}, at));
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
  auto admission = std::make_shared<PageAdmission>(AdmissionLimits{2, 1h});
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
  auto admission = std::make_shared<PageAdmission>(AdmissionLimits{1, 20ms});
  PageAdmission::Pass sleeper = admission->enter();
  // Nothing ends, yet every one goes in: the running pages turn long one after another.
  std::vector<std::unique_ptr<Entrant>> entrants;
  for (int i = 0; i < 8; ++i) entrants.push_back(std::make_unique<Entrant>(*admission));
  EXPECT_TRUE(eventually([&] { return admission->running() == 9; }));
}

TEST(PageAdmission, StopLetsEveryWaitingPageIn) {
  auto admission = std::make_shared<PageAdmission>(AdmissionLimits{1, 1h});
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

// Pieces of work run at once on threads kept between them.
#include "platform/kept_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pagewick::platform {
namespace {

using namespace std::chrono_literals;

// Waits, up to a bound no healthy run reaches, for `done` to hold.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Pieces that each wait, up to a bound no healthy run reaches, for all of them to have come:
// they can all end only if every one runs at once on a thread of its own.
class Gathering {
 public:
  explicit Gathering(std::size_t expected) : expected_(expected) {}
  // Whether all came while this piece waited.
  bool arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, 30s, [&] { return arrived_ >= expected_; });
  }

 private:
  const std::size_t expected_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
};

// Runs `count` pieces that must all run at once; true when every one saw the others come.
// What the pieces use is theirs, so that a piece left waiting outlives nothing it touches.
bool runTogether(KeptThreads& threads, std::size_t count) {
  auto gathering = std::make_shared<Gathering>(count);
  std::vector<std::future<bool>> outcomes;
  for (std::size_t i = 0; i < count; ++i) {
    auto outcome = std::make_shared<std::promise<bool>>();
    outcomes.push_back(outcome->get_future());
    if (!threads.run([gathering, outcome] { outcome->set_value(gathering->arriveAndWait()); })) return false;
  }
  bool all = true;
  for (auto& outcome : outcomes) all = outcome.get() && all;
  return all;
}

TEST(KeptThreads, APieceNeverWaitsBehindAnother) {
  // From no thread at all, and with idle threads fewer than the pieces: each idle thread takes
  // one piece, and the rest start threads of their own.
  for (std::size_t warm : {0u, 1u, 3u}) {
    SCOPED_TRACE(warm);
    KeptThreads threads(60s);  // none ends between the two rounds
    if (warm > 0) {
      ASSERT_TRUE(runTogether(threads, warm));
      ASSERT_TRUE(eventually([&] { return threads.idle() == warm; }));
    }
    EXPECT_TRUE(runTogether(threads, warm + 2));
    EXPECT_EQ(threads.threads(), warm + 2);
  }
}

TEST(KeptThreads, AThreadIsKeptForTheNextPieceAndEndsWhenLeftIdle) {
  {
    std::promise<std::thread::id> first;
    std::promise<std::thread::id> second;
    KeptThreads threads(60s);  // far longer than any stall between the two pieces
    ASSERT_TRUE(threads.run([&] { first.set_value(std::this_thread::get_id()); }));
    const auto firstId = first.get_future().get();
    ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));

    ASSERT_TRUE(threads.run([&] { second.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(second.get_future().get(), firstId);
    EXPECT_EQ(threads.threads(), 1u);
  }

  // Left idle past its wait, a thread ends; the next piece gets a thread all the same.
  std::promise<void> first;
  std::promise<void> next;
  KeptThreads threads(50ms);
  ASSERT_TRUE(threads.run([&] { first.set_value(); }));
  first.get_future().wait();
  ASSERT_TRUE(eventually([&] { return threads.threads() == 0; }));
  ASSERT_TRUE(threads.run([&] { next.set_value(); }));
  EXPECT_EQ(next.get_future().wait_for(30s), std::future_status::ready);
}

TEST(KeptThreads, WhatAPieceHeldGoesWhenItEndsAndAThrowingPieceKeepsTheThread) {
  KeptThreads threads(10s);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(threads.run([held = std::move(held)] { throw std::runtime_error("the piece's own failure"); }));
  // Released by the idle thread, not at its next piece.
  ASSERT_TRUE(eventually([&] { return watch.expired() && threads.idle() == 1; }));
  EXPECT_EQ(threads.threads(), 1u);
}

TEST(KeptThreads, StopWaitsForRunningPiecesAndRefusesLaterOnes) {
  std::mutex mutex;
  std::condition_variable changed;
  bool mayEnd = false;
  bool ended = false;
  auto threads = std::make_unique<KeptThreads>(10s);  // after what its piece uses, so gone before it
  ASSERT_TRUE(threads->run([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return mayEnd; });
    ended = true;
  }));
  // Two callers at once: each returns only once the piece has ended.
  auto stopAndSee = [&] {
    threads->stop();
    std::lock_guard lock(mutex);
    return ended;
  };
  auto first = std::async(std::launch::async, stopAndSee);
  auto second = std::async(std::launch::async, stopAndSee);
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);  // still held by the piece
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    mayEnd = true;
  }
  changed.notify_all();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());

  bool ran = false;
  EXPECT_FALSE(threads->run([&] { ran = true; }));
  threads.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pagewick::platform

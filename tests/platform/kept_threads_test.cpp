// Pieces of work run at once on threads kept between them.
#include "platform/kept_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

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

TEST(KeptThreads, APieceNeverWaitsBehindARunningOne) {
  KeptThreads threads(10s);
  std::promise<void> secondRan;
  std::promise<void> firstEnded;
  auto ran = secondRan.get_future();
  // The first piece ends only once the second has run: were the second queued behind it,
  // neither would end.
  ASSERT_TRUE(threads.run([&] {
    ran.wait_for(30s);
    firstEnded.set_value();
  }));
  ASSERT_TRUE(threads.run([&] { secondRan.set_value(); }));
  auto ended = firstEnded.get_future();
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(threads.threads(), 2u);
}

TEST(KeptThreads, AThreadIsKeptForTheNextPieceAndEndsWhenLeftIdle) {
  {
    KeptThreads threads(60s);  // far longer than any stall between the two pieces
    std::promise<std::thread::id> first;
    ASSERT_TRUE(threads.run([&] { first.set_value(std::this_thread::get_id()); }));
    const auto firstId = first.get_future().get();
    ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));

    std::promise<std::thread::id> second;
    ASSERT_TRUE(threads.run([&] { second.set_value(std::this_thread::get_id()); }));
    EXPECT_EQ(second.get_future().get(), firstId);
    EXPECT_EQ(threads.threads(), 1u);
  }

  // Left idle past its wait, a thread ends; the next piece gets a thread all the same.
  KeptThreads threads(50ms);
  std::promise<void> first;
  ASSERT_TRUE(threads.run([&] { first.set_value(); }));
  first.get_future().wait();
  ASSERT_TRUE(eventually([&] { return threads.threads() == 0; }));
  std::promise<void> next;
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
  auto threads = std::make_unique<KeptThreads>(10s);
  std::mutex mutex;
  std::condition_variable changed;
  bool mayEnd = false;
  bool ended = false;
  ASSERT_TRUE(threads->run([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return mayEnd; });
    ended = true;
  }));
  auto stopped = std::async(std::launch::async, [&] { threads->stop(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);  // still held by the piece
  {
    std::lock_guard lock(mutex);
    mayEnd = true;
  }
  changed.notify_all();
  stopped.get();
  EXPECT_TRUE(ended);

  bool ran = false;
  EXPECT_FALSE(threads->run([&] { ran = true; }));
  threads.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pagewick::platform

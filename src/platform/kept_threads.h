#pragma once
// Runs each piece of work at once on a thread of its own, from threads kept between pieces.
// Starting and ending a thread costs more than a short piece (the rest of a page read after
// its answer went out), and it came between a page's answer and its sending. A thread with
// nothing to do waits `idleWait` for the next piece and then ends, so as many threads live
// as pieces ran at once lately. A piece never waits behind another: with no thread idle, a
// new one starts.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace pagewick::platform {

class KeptThreads {
 public:
  explicit KeptThreads(std::chrono::milliseconds idleWait) : idleWait_(idleWait) {}
  ~KeptThreads() { stop(); }
  KeptThreads(const KeptThreads&) = delete;
  KeptThreads& operator=(const KeptThreads&) = delete;

  // Starts `work` on an idle thread, or on a new one. False once stop() has begun: `work` is
  // then dropped unrun. Throws std::system_error when no thread can be started (`work` is
  // dropped too). What `work` throws is swallowed: it has no one to tell.
  bool run(std::function<void()> work);
  // Waits for every piece running or handed over to end; the threads end with them. A second
  // caller waits for the first caller's stop. Not from within a piece: it would wait for itself.
  void stop();

  // Threads alive, and of them those waiting for work. For tests.
  std::size_t threads() const;
  std::size_t idle() const;

 private:
  struct Thread {
    std::thread thread;
    bool ended = false;  // its last step taken; joined by the next run() or by stop()
  };
  void serve(Thread* self, std::function<void()> work);
  // Under the lock: takes out the threads that have ended for lack of work, to be joined
  // once the lock is let go.
  std::list<Thread> takeEnded();

  const std::chrono::milliseconds idleWait_;
  mutable std::mutex mutex_;
  std::condition_variable handedOver_;
  std::condition_variable stopped_;
  std::deque<std::function<void()>> waiting_;  // handed to idle threads, not yet taken
  std::list<Thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool stopDone_ = false;
};

}  // namespace pagewick::platform

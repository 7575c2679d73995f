#include "platform/kept_threads.h"

#include <iterator>
#include <utility>

namespace pagewick::platform {
namespace {

// Joins the threads it is given when it goes, on every way out of the scope that holds it.
template <typename Threads>
struct JoinedOnExit {
  Threads threads;
  ~JoinedOnExit() {
    for (auto& thread : threads) thread.thread.join();
  }
};

}  // namespace

bool KeptThreads::run(std::function<void()> work) {
  // Declared before the lock, so joined after it is let go: an ended thread has only its
  // return left to make, but a busy machine may not let it make it at once.
  JoinedOnExit<std::list<Thread>> ended;
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  ended.threads = takeEnded();
  // Every piece already handed over has an idle thread of its own on its way to it.
  if (idle_ > waiting_.size()) {
    waiting_.push_back(std::move(work));
    // Told with the lock let go: woken under it, the thread would only wait for the lock.
    lock.unlock();
    handedOver_.notify_one();
    return true;
  }
  Thread& added = threads_.emplace_back();
  try {
    // The new thread takes the lock only once its first piece is done.
    added.thread = std::thread(&KeptThreads::serve, this, &added, std::move(work));
  } catch (...) {
    threads_.pop_back();
    throw;
  }
  return true;
}

void KeptThreads::serve(Thread* self, std::function<void()> work) {
  while (true) {
    try {
      work();
    } catch (...) {
      // The piece's own failure; the thread goes on to the next.
    }
    // What the piece held (a connection, a worker's slot) goes now, not at the next piece.
    work = nullptr;
    std::unique_lock lock(mutex_);
    ++idle_;
    handedOver_.wait_for(lock, idleWait_, [&] { return stopping_ || !waiting_.empty(); });
    --idle_;
    if (waiting_.empty()) {
      self->ended = true;
      return;
    }
    work = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

std::list<KeptThreads::Thread> KeptThreads::takeEnded() {
  std::list<Thread> ended;
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), threads_, it);
    it = next;
  }
  return ended;
}

void KeptThreads::stop() {
  std::list<Thread> threads;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      stopped_.wait(lock, [&] { return stopDone_; });
      return;
    }
    stopping_ = true;
    handedOver_.notify_all();
    threads.swap(threads_);
  }
  // Pieces handed over before the stop are still taken: each had an idle thread for it.
  for (auto& thread : threads) thread.thread.join();
  {
    std::lock_guard lock(mutex_);
    stopDone_ = true;
  }
  stopped_.notify_all();
}

std::size_t KeptThreads::threads() const {
  std::lock_guard lock(mutex_);
  std::size_t alive = 0;
  for (const auto& thread : threads_) alive += thread.ended ? 0 : 1;
  return alive;
}

std::size_t KeptThreads::idle() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace pagewick::platform

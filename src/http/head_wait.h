#pragma once
#include <atomic>

namespace pagewick::http {

// Whether a connection's thread is blocked waiting for more of the request's head: the one
// moment another thread may close the connection to make room at the server's cap, since
// nothing of the request has been taken but bytes. A head already whole in the socket, or a
// request being answered, is never taken from its reader.
class HeadWait {
 public:
  // `roomWanted`, when given, is the server's word that it needs a connection back and found
  // none waiting: the first reader about to wait gives its connection up instead.
  explicit HeadWait(std::atomic<bool>* roomWanted = nullptr) noexcept : roomWanted_(roomWanted) {}

  // By the reading thread, just before it blocks; false when the connection was closed, or
  // is given up now.
  bool begin() noexcept {
    if (roomWanted_ != nullptr && roomWanted_->exchange(false)) {
      state_.store(kClosed);
      return false;
    }
    int expected = kBusy;
    return state_.compare_exchange_strong(expected, kWaiting) || expected != kClosed;
  }
  // By the reading thread, once the wait is over; false when the connection was closed
  // meanwhile.
  bool end() noexcept {
    int expected = kWaiting;
    return state_.compare_exchange_strong(expected, kBusy) || expected != kClosed;
  }
  bool waiting() const noexcept { return state_.load(std::memory_order_acquire) == kWaiting; }
  // By another thread: true when it took the connection from its waiting reader, which then
  // learns it at end().
  bool close() noexcept {
    int expected = kWaiting;
    return state_.compare_exchange_strong(expected, kClosed);
  }

 private:
  static constexpr int kBusy = 0;
  static constexpr int kWaiting = 1;
  static constexpr int kClosed = 2;
  std::atomic<bool>* roomWanted_;
  std::atomic<int> state_{kBusy};
};

}  // namespace pagewick::http

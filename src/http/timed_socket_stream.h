#pragma once
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstdint>

#include "http/head_wait.h"
#include "http/read_limits.h"
#include "platform/deadline_poll.h"

namespace pagewick::http {

// A read from a non-blocking socket that waits for data, and gives up after a time without
// data or at a deadline.
// Beast reads through it as through any synchronous stream.
class TimedSocketStream {
 public:
  explicit TimedSocketStream(int socket) noexcept : socket_(socket) {}

  void setDeadline(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds idle) {
    deadline_ = deadline;
    idle_ = idle;
    bytesPerSecond_ = 0;
    lastMoment_ = deadline;
  }

  // From now on the deadline moves with what arrives (see ReadLimits::bodyGrace);
  // `credit` bytes of the body came with the head already.
  void setBodyPace(const ReadLimits& limits, std::uint64_t credit) {
    const auto now = std::chrono::steady_clock::now();
    deadline_ = now + limits.bodyGrace;
    lastMoment_ = now + limits.bodyTotal;
    idle_ = limits.bodyIdle;
    bytesPerSecond_ = limits.bodyBytesPerSecond;
    received_ = credit;
  }

  // While the head is read, each wait is marked in `wait` (see HeadWait); none, afterwards.
  void markHeadWaits(HeadWait* wait) noexcept { headWait_ = wait; }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::beast::error_code& ec) {
    const auto buffer = *boost::asio::buffer_sequence_begin(buffers);
    return readSome(buffer.data(), buffer.size(), ec);
  }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::beast::system_error(ec);
    return n;
  }

  std::size_t readSome(void* data, std::size_t size, boost::beast::error_code& ec) {
    ec = {};
    while (true) {
      // Most requests are already there: try first, wait only when nothing is.
      const ssize_t n = ::recv(socket_, data, size, MSG_DONTWAIT);
      if (n > 0) {
        received_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
      if (headWait_ != nullptr && !headWait_->begin()) {
        ec = boost::asio::error::connection_reset;
        return 0;
      }
      const int ready = platform::pollUntil(socket_, POLLIN, std::min(deadline(), std::chrono::steady_clock::now() + idle_));
      if (headWait_ != nullptr && !headWait_->end()) {
        ec = boost::asio::error::connection_reset;  // closed to make room for another client
        return 0;
      }
      if (ready == 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      if (ready < 0) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }

 private:
  std::chrono::steady_clock::time_point deadline() const {
    if (bytesPerSecond_ == 0) return deadline_;
    const auto earned = std::chrono::milliseconds(received_ * 1000 / bytesPerSecond_);
    return std::min(lastMoment_, deadline_ + std::min<std::chrono::milliseconds>(earned, std::chrono::hours(24 * 365)));
  }

  int socket_;
  HeadWait* headWait_ = nullptr;
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::steady_clock::time_point lastMoment_{};  // the total bound, whatever was earned
  std::chrono::milliseconds idle_{0};
  std::uint64_t bytesPerSecond_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace pagewick::http

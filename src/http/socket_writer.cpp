#include "http/socket_writer.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "platform/deadline_poll.h"

namespace pagewick::http {
namespace {

using Clock = std::chrono::steady_clock;

// How often a stalled client's progress is looked at while waiting.
constexpr std::chrono::milliseconds kProgressLook{1000};

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

SocketWriter::SocketWriter(int socket, std::chrono::milliseconds stallLimit) noexcept
    : socket_(socket), stallLimit_(stallLimit), lastTaken_(Clock::now()) {}

std::uint64_t SocketWriter::bytesTaken() const noexcept {
  int queued = 0;
  // Bytes still in the send queue: not sent yet, or sent and not acknowledged.
  if (::ioctl(socket_, SIOCOUTQ, &queued) != 0 || queued < 0) return taken_;
  return handed_ - std::min<std::uint64_t>(handed_, static_cast<std::uint64_t>(queued));
}

bool SocketWriter::waitForRoom() {
  while (true) {
    const std::uint64_t taken = bytesTaken();
    const auto now = Clock::now();
    if (taken > taken_) {
      taken_ = taken;
      lastTaken_ = now;
    }
    const auto giveUp = lastTaken_ + stallLimit_;
    if (now >= giveUp) return false;
    // Room that was promised and then not there (the system short of socket memory) is
    // not asked for again until the next look at the client's progress.
    const bool roomWasPromised = promisedAt_ == handed_;
    const int ready = platform::pollUntil(socket_, roomWasPromised ? 0 : POLLOUT, std::min(giveUp, now + kProgressLook));
    if (ready < 0 || (ready & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    if (ready & POLLOUT) {
      promisedAt_ = handed_;
      return true;
    }
    promisedAt_ = kNothingPromised;
  }
}

bool SocketWriter::send(std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT | flags);
    if (n > 0) {
      handed_ += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno) && waitForRoom()) continue;
    return false;
  }
  return true;
}

bool SocketWriter::send(std::string_view head, std::string_view body) {
  while (!head.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    const ssize_t n = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno) && waitForRoom()) continue;
    if (n <= 0) return false;
    handed_ += static_cast<std::uint64_t>(n);
    const auto sent = static_cast<std::size_t>(n);
    if (sent < head.size()) {
      head.remove_prefix(sent);
    } else {
      body.remove_prefix(sent - head.size());
      head = {};
    }
  }
  return send(body);
}

bool SocketWriter::sendFile(int file, off_t start, off_t size) {
  off_t offset = start;
  const off_t end = start + size;
  while (offset < end) {
    const ssize_t n = ::sendfile(socket_, file, &offset, static_cast<std::size_t>(end - offset));
    if (n > 0) {
      handed_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno) && waitForRoom()) continue;
    return false;  // an error, or the file shrank while it was being sent
  }
  return true;
}

}  // namespace pagewick::http

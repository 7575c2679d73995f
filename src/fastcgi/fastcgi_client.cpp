#include "fastcgi/fastcgi_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pagewick::fastcgi {
namespace {

using fastcgi::RecordType;

// Ids go round 1..65535 (0 is the null request's). Each connection carries one request,
// but a process a page forked may still hold a copy of the application's end and write
// into it: records under any id other than the request's own are dropped, so nothing it
// writes can pass for this request's answer.
std::atomic<std::uint32_t> lastRequestId{0};

std::uint16_t nextRequestId() noexcept {
  return static_cast<std::uint16_t>(lastRequestId.fetch_add(1, std::memory_order_relaxed) % 65535u + 1u);
}
// A body piece fills one record without padding.
constexpr std::size_t kBodyPiece = fastcgi::kRecordPiece;
constexpr std::size_t kReadSize = 64 * 1024;

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

std::size_t StringBody::read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), body_.size() - sent_);
  std::memcpy(buffer.data(), body_.data() + sent_, n);
  sent_ += n;
  return n;
}

std::size_t DescriptorBody::read(std::span<char> buffer) {
  if (left_ == 0 || buffer.empty()) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
  while (true) {
    const ssize_t n = ::read(fd_, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw BodyReadError("reading the request body failed: " + errorText(errno));
    if (n == 0) throw BodyReadError("the request body ended " + std::to_string(left_) + " bytes early");
    left_ -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}

FastCgiResult runFastCgiRequest(int socket, const fastcgi::NameValuePairs& params, BodySource& body,
                                OutputSink& sink, const FastCgiOptions& options) {
  FastCgiResult result;
  const std::uint16_t requestId = nextRequestId();
  result.requestId = requestId;

  std::string out;
  // The application closes the connection at the end of the request: a connection kept for
  // the next one would be shared with whatever the page left holding it (a forked child, a
  // background process), which could take the next request's input or outlive its child.
  fastcgi::appendRecord(out, RecordType::BeginRequest, requestId, fastcgi::beginRequestBody());
  fastcgi::appendParamsRecords(out, requestId, params);
  fastcgi::appendRecord(out, RecordType::Params, requestId, {});
  std::size_t outSent = 0;
  bool bodyEnded = false;
  // False once everything is out, or once the peer stopped taking input (a page that
  // never read its body ends without it; its answer is still to be read).
  bool sending = true;

  // The buffers live as long as the thread: a request made fresh ones fault in their pages
  // each time, which cost more than a small page itself.
  thread_local std::vector<char> bodyPiece(kBodyPiece);
  thread_local std::vector<char> incoming(kReadSize);
  fastcgi::RecordReader reader;
  // Once detaching, nothing more is delivered; the request is handed back once the body is
  // out, with what was read of the answer so far.
  bool detaching = false;

  // Delivers one record; true when the request is over.
  auto handle = [&](const fastcgi::Record& record) -> bool {
    if (record.requestId != requestId) return false;
    Delivery delivery = Delivery::Continue;
    switch (record.type) {
      case RecordType::Stdout:
        if (!record.content.empty() && !detaching) delivery = sink.onStdout(record.content);
        break;
      case RecordType::Stderr:
        if (!record.content.empty()) delivery = sink.onStderr(record.content);
        break;
      case RecordType::EndRequest:
        result.end = fastcgi::decodeEndRequest(record.content);
        result.outcome = FastCgiOutcome::Completed;
        return true;
      default:
        break;  // nothing else belongs to a responder's answer
    }
    if (delivery == Delivery::Detach) detaching = true;
    if (delivery == Delivery::Abort && !detaching) {
      result.outcome = FastCgiOutcome::Aborted;
      return true;
    }
    return false;
  };

  while (true) {
    if (detaching && !sending) {
      result.outcome = FastCgiOutcome::Detached;
      result.unread = std::move(reader);
      return result;
    }
    if (sending) {
      if (outSent == out.size()) {
        out.clear();
        outSent = 0;
      }
      // The body goes out a piece ahead, its end record with its last piece: a request
      // without a body leaves in one send.
      while (!bodyEnded && out.size() - outSent < kBodyPiece) {
        const std::size_t n = body.read(bodyPiece);
        bodyEnded = n == 0;
        fastcgi::appendRecord(out, RecordType::Stdin, requestId, std::string_view(bodyPiece.data(), n));
      }
      if (outSent == out.size()) {
        sending = false;
        result.bodyFullySent = true;
      } else {
        // Sent at once while the socket takes it; only a full socket waits in poll, where
        // the answer is read meanwhile.
        const ssize_t n = ::send(socket, out.data() + outSent, out.size() - outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          outSent += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          sending = false;  // what the peer already wrote is still there to read
          continue;
        }
      }
    }

    pollfd watch{socket, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int timeout = options.check ? static_cast<int>(options.checkInterval.count()) : -1;
    const int ready = ::poll(&watch, 1, timeout);
    if (ready < 0 && errno != EINTR) {
      result.failure = "poll: " + errorText(errno);
      return result;
    }
    if (options.check && !detaching) {
      const Delivery verdict = options.check();
      if (verdict == Delivery::Abort) {
        result.outcome = FastCgiOutcome::Abandoned;
        return result;
      }
      if (verdict == Delivery::Detach) {
        detaching = true;
        continue;
      }
    }
    if (ready <= 0) continue;

    if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(socket, incoming.data(), incoming.size(), MSG_DONTWAIT);
      if (n > 0) {
        reader.feed(std::string_view(incoming.data(), static_cast<std::size_t>(n)));
        while (auto record = reader.next()) {
          if (handle(*record)) return result;
        }
      } else if (n == 0) {
        result.failure = reader.holdsPartialRecord() ? "connection closed in the middle of a record"
                                                     : "connection closed before the end of the request";
        return result;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        result.failure = "reading from the application: " + errorText(errno);
        return result;
      }
    }
  }
}

bool drainFastCgiAnswer(int socket, std::uint16_t requestId, fastcgi::RecordReader unread,
                        const std::function<void(std::string_view)>& onStderr) {
  std::vector<char> incoming(kReadSize);
  while (true) {
    while (auto record = unread.next()) {
      if (record->requestId != requestId) continue;
      if (record->type == RecordType::EndRequest) return true;
      if (record->type == RecordType::Stderr && onStderr && !record->content.empty()) onStderr(record->content);
    }
    const ssize_t n = ::recv(socket, incoming.data(), incoming.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    unread.feed(std::string_view(incoming.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace pagewick::fastcgi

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

// Ids go round 1..65535 (0 is the null request's). Each connection carries one request,
// but a process a page forked may still hold a copy of the application's end and write
// into it: records under any id other than the request's own are dropped, so nothing it
// writes can pass for this request's answer.
std::atomic<std::uint32_t> lastRequestId{0};

std::uint16_t nextRequestId() noexcept {
  return static_cast<std::uint16_t>(lastRequestId.fetch_add(1, std::memory_order_relaxed) % 65535u + 1u);
}
// A body piece fills one record without padding.
constexpr std::size_t kBodyPiece = kRecordPiece;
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

namespace {

// One request on its connection: the request's records go out while the answer's come in,
// so that neither side waits on a full socket for the other.
class Exchange {
 public:
  Exchange(int socket, BodySource& body, OutputSink& sink, const FastCgiOptions& options)
      : socket_(socket), body_(body), sink_(sink), options_(options), requestId_(nextRequestId()) {
    result_.requestId = requestId_;
  }

  FastCgiResult run(const NameValuePairs& params) {
    // The application closes the connection at the end of the request: a connection kept
    // for the next one would be shared with whatever the page left holding it (a forked
    // child, a background process), which could take the next request's input or outlive
    // its child.
    appendRecord(out_, RecordType::BeginRequest, requestId_, beginRequestBody());
    appendParamsRecords(out_, requestId_, params);
    appendRecord(out_, RecordType::Params, requestId_, {});
    while (true) {
      if (detaching_ && !sending_) {
        result_.outcome = FastCgiOutcome::Detached;
        result_.unread = std::move(reader_);
        return std::move(result_);
      }
      if (sending_ && sendWhatTheSocketTakes()) continue;
      if (waitAndReceive()) {
        // What was read past what was delivered, for a caller that reads on (an abandoned
        // or aborted request whose application still runs).
        result_.unread = std::move(reader_);
        return std::move(result_);
      }
    }
  }

 private:
  // Sends until the socket is full or everything is out; true when it sent something and
  // may send more at once.
  bool sendWhatTheSocketTakes() {
    if (outSent_ == out_.size()) {
      out_.clear();
      outSent_ = 0;
    }
    // The body goes out a piece ahead, its end record with its last piece: a request
    // without a body leaves in one send.
    while (!bodyEnded_ && out_.size() - outSent_ < kBodyPiece) {
      const std::size_t n = body_.read(bodyPiece_);
      bodyEnded_ = n == 0;
      appendRecord(out_, RecordType::Stdin, requestId_, std::string_view(bodyPiece_.data(), n));
    }
    if (outSent_ == out_.size()) {
      sending_ = false;
      result_.bodyFullySent = true;
      // Nothing more will be sent. php-cgi, once it has answered, shuts its side and waits
      // to read the end of ours before it closes and takes the next connection: told now,
      // it goes straight on instead of sleeping until this side closes.
      ::shutdown(socket_, SHUT_WR);
      return false;
    }
    // Sent at once while the socket takes it; only a full socket waits in poll, where the
    // answer is read meanwhile.
    const ssize_t n = ::send(socket_, out_.data() + outSent_, out_.size() - outSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      outSent_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // The peer stopped taking input (a page that never read its body ends without it);
      // what it already wrote is still there to read.
      sending_ = false;
      return true;
    }
    return false;
  }

  // Waits for the socket (and, every checkInterval, asks options.check), then reads what
  // came; true when the request is over.
  bool waitAndReceive() {
    pollfd watch{socket_, static_cast<short>(POLLIN | (sending_ ? POLLOUT : 0)), 0};
    const int timeout = options_.check ? static_cast<int>(options_.checkInterval.count()) : -1;
    const int ready = ::poll(&watch, 1, timeout);
    if (ready < 0 && errno != EINTR) {
      result_.failure = "poll: " + errorText(errno);
      return true;
    }
    if (options_.check && !detaching_) {
      const Delivery verdict = options_.check();
      if (verdict == Delivery::Abort) {
        result_.outcome = FastCgiOutcome::Abandoned;
        return true;
      }
      if (verdict == Delivery::Detach) {
        detaching_ = true;
        return false;
      }
    }
    if (options_.applicationEnded && options_.applicationEnded()) return readWhatCameBeforeTheEnd();
    if (ready <= 0 || !(watch.revents & (POLLIN | POLLHUP | POLLERR))) return false;
    const ssize_t n = ::recv(socket_, incoming_.data(), incoming_.size(), MSG_DONTWAIT);
    if (n > 0) {
      reader_.feed(std::string_view(incoming_.data(), static_cast<std::size_t>(n)));
      while (auto record = reader_.next())
        if (deliver(*record)) return true;
    } else if (n == 0) {
      result_.failure = reader_.holdsPartialRecord() ? "connection closed in the middle of a record"
                                                     : "connection closed before the end of the request";
      return true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      result_.failure = "reading from the application: " + errorText(errno);
      return true;
    }
    return false;
  }

  // The application's process has ended: what it wrote is read without waiting for more,
  // since a process it left behind may keep the connection open for ever. Always over.
  bool readWhatCameBeforeTheEnd() {
    while (true) {
      const ssize_t n = ::recv(socket_, incoming_.data(), incoming_.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      reader_.feed(std::string_view(incoming_.data(), static_cast<std::size_t>(n)));
      while (auto record = reader_.next())
        if (deliver(*record)) return true;
    }
    result_.failure = "the application's process ended before the end of the request";
    return true;
  }

  // Delivers one record of the answer; true when the request is over.
  bool deliver(const Record& record) {
    if (record.requestId != requestId_) return false;
    Delivery delivery = Delivery::Continue;
    switch (record.type) {
      case RecordType::Stdout:
        if (!record.content.empty() && !detaching_) delivery = sink_.onStdout(record.content);
        break;
      case RecordType::Stderr:
        if (!record.content.empty()) delivery = sink_.onStderr(record.content);
        break;
      case RecordType::EndRequest:
        result_.end = decodeEndRequest(record.content);
        result_.outcome = FastCgiOutcome::Completed;
        return true;
      default:
        break;  // nothing else belongs to a responder's answer
    }
    if (delivery == Delivery::Detach) detaching_ = true;
    if (delivery == Delivery::Abort && !detaching_) {
      result_.outcome = FastCgiOutcome::Aborted;
      return true;
    }
    return false;
  }

  const int socket_;
  BodySource& body_;
  OutputSink& sink_;
  const FastCgiOptions& options_;
  const std::uint16_t requestId_;
  FastCgiResult result_;

  std::string out_;
  std::size_t outSent_ = 0;
  bool bodyEnded_ = false;
  // False once everything is out, or once the peer stopped taking input.
  bool sending_ = true;
  RecordReader reader_;
  // Once detaching, nothing more is delivered; the request is handed back once the body is
  // out, with what was read of the answer so far.
  bool detaching_ = false;

  // The buffers live as long as the thread: a request made fresh ones fault in their pages
  // each time, which cost more than a small page itself.
  static thread_local std::vector<char> bodyPiece_;
  static thread_local std::vector<char> incoming_;
};

thread_local std::vector<char> Exchange::bodyPiece_(kBodyPiece);
thread_local std::vector<char> Exchange::incoming_(kReadSize);

}  // namespace

FastCgiResult runFastCgiRequest(int socket, const NameValuePairs& params, BodySource& body, OutputSink& sink,
                                const FastCgiOptions& options) {
  return Exchange(socket, body, sink, options).run(params);
}

AnswerRead readFastCgiAnswer(int socket, std::uint16_t requestId, RecordReader& unread, std::chrono::milliseconds wait,
                             const std::function<void(std::string_view)>& onStderr) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<char> incoming(kReadSize);
  while (true) {
    while (auto record = unread.next()) {
      if (record->requestId != requestId) continue;
      if (record->type == RecordType::EndRequest) return AnswerRead::Ended;
      if (record->type == RecordType::Stderr && onStderr && !record->content.empty()) onStderr(record->content);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{socket, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return AnswerRead::Closed;
    if (ready == 0) return AnswerRead::NotYet;
    const ssize_t n = ::recv(socket, incoming.data(), incoming.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return AnswerRead::Closed;
    unread.feed(std::string_view(incoming.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace pagewick::fastcgi

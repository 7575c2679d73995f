#include "http/connection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "http/socket_writer.h"
#include "http/timed_socket_stream.h"
#include "platform/deadline_poll.h"

namespace pagewick::http {
namespace {

// One read's worth of room in the buffer, beyond the head: Beast reads up to 64 KiB at a time.
constexpr std::size_t kReadBytes = 64 * 1024;

SocketEnd describe(const sockaddr_in& end) {
  SocketEnd out;
  if (end.sin_family != AF_INET) return out;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text) != nullptr) out.address = text;
  out.port = ntohs(end.sin_port);
  return out;
}

// An end of the socket, or an empty one when it is no IPv4 socket or cannot be asked.
template <typename Ask>
SocketEnd endOf(int socket, Ask ask) {
  sockaddr_in end{};
  socklen_t length = sizeof end;
  if (ask(socket, reinterpret_cast<sockaddr*>(&end), &length) != 0) return {};
  return describe(end);
}

}  // namespace

Connection::Connection(platform::UniqueFd socket, const sockaddr_in* peer, Options options)
    : socket_(std::move(socket)), options_(options), headWait_(options.roomWanted) {
  remote_ = peer != nullptr ? describe(*peer) : endOf(socket_.get(), ::getpeername);
  if (options_.spoolBudget != nullptr)
    bodySpace_ = platform::SpoolBudget::Share(*options_.spoolBudget, options_.addressSpoolBudget);
  if (options_.memoryBudget != nullptr)
    bodyMemory_ = platform::SpoolBudget::Share(*options_.memoryBudget, options_.addressMemoryBudget);
}

Client::AnswerSpace Connection::answerSpace() const {
  AnswerSpace space;
  if (options_.memoryBudget != nullptr)
    space.memory = platform::SpoolBudget::Share(*options_.memoryBudget, options_.addressMemoryBudget);
  if (options_.spoolBudget != nullptr)
    space.disk = platform::SpoolBudget::Share(*options_.spoolBudget, options_.addressSpoolBudget);
  return space;
}

SocketEnd Connection::localEnd() const { return endOf(socket_.get(), ::getsockname); }

bool Connection::hasGone() const {
  pollfd watch{socket_.get(), POLLRDHUP, 0};
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

ReadResult Connection::readRequest(const ReadLimits& limits, const BodyWanted& wantsBody) {
  releaseBody();
  // Whatever the parser has not taken yet: the head (which may double when its bare LFs
  // become CR LF), then a chunk's size line or the trailer, and one read more. Beast
  // bounds neither a chunk extension nor a trailer, so the buffer does.
  unread_.max_size(2 * limits.headerBytes + 4 + kReadBytes);
  TimedSocketStream stream(socket_.get());
  RequestSource source{stream, unread_,
                       [this](std::string_view interim) {
                         return SocketWriter(socket_.get(), options_.sendStall).send(interim);
                       },
                       bodySpace_, bodyMemory_};
  // The head is whole once the body is asked about, or once a request without one is read.
  stream.markHeadWaits(&headWait_);
  ReadResult result = http::readRequest(source, limits, [&](const Request& head) {
    stream.markHeadWaits(nullptr);
    return !wantsBody || wantsBody(head);
  });
  if (result.kind != ReadResult::Kind::Request) releaseBody();
  return result;
}

bool Connection::waitForNextRequest(std::chrono::milliseconds idle) {
  if (unread_.size() > 0) return true;  // sent with the last one
  // Marked as a wait for a head: at the server's cap an idle connection is taken first.
  if (!headWait_.begin()) return false;
  const int ready = platform::pollUntil(socket_.get(), POLLIN, std::chrono::steady_clock::now() + idle);
  if (!headWait_.end()) return false;
  return ready > 0;
}

bool Connection::writeResponse(Response& response, AnswerFraming& framing) {
  SocketWriter writer(socket_.get(), options_.sendStall);
  const bool sent = http::writeResponse(writer, response, framing);
  if (!sent) givenUp_ = true;
  return sent;
}

bool Connection::writeStatus(int status, std::string_view text) {
  Response response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.contentText.assign(text).append("\n");
  AnswerFraming framing;  // a refusal ends the connection
  return writeResponse(response, framing);
}

void Connection::releaseBody() noexcept {
  bodySpace_.release();
  bodyMemory_.release();
}

bool Connection::closeWhileWaitingForHead() noexcept {
  if (!headWait_.close()) return false;
  // Its thread wakes from its wait, learns it, and closes it unanswered.
  ::shutdown(socket_.get(), SHUT_RDWR);
  return true;
}

void Connection::refuseAtOnce(int status, std::string_view text) {
  writeStatus(status, text);
  // What the client sent is read, without waiting for more, and the socket half closed, so
  // that the close does not reset the connection and discard the answer.
  char sink[16384];
  for (std::size_t dropped = 0; dropped < 4 * sizeof sink;) {
    const ssize_t n = ::recv(socket_.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  ::shutdown(socket_.get(), SHUT_WR);
}

void Connection::finish(bool requestReadWhole) {
  if (givenUp_) {
    // Reset rather than closed: what the client never took would otherwise stay queued in
    // the kernel, and be offered to it, for minutes after the connection is gone.
    const linger reset{1, 0};
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
      if (options_.diagnostics != nullptr)
        options_.diagnostics->report(platform::Severity::Fault, platform::Source::Server,
                                     std::string("a connection given up is closed, not reset: ") + std::strerror(errno));
    }
    return;
  }
  char sink[16384];
  if (requestReadWhole && ::recv(socket_.get(), sink, 1, MSG_DONTWAIT | MSG_PEEK) <= 0) return;
  ::shutdown(socket_.get(), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (platform::pollUntil(socket_.get(), POLLIN, deadline) > 0) {
    if (::recv(socket_.get(), sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
}

}  // namespace pagewick::http

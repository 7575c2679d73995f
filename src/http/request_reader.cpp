#include "http/request_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/asio/error.hpp>

#include "http/response_writer.h"
#include "http/target_decoding.h"
#include "text/ascii.h"

namespace pagewick::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// A blocking socket read that gives up after a time without data or at a deadline.
// Beast reads through it as through any synchronous stream.
class TimedSocketStream {
 public:
  explicit TimedSocketStream(int socket) : socket_(socket) {}

  void setTimeout(std::chrono::milliseconds idle, Clock::time_point deadline) {
    idle_ = idle;
    deadline_ = deadline;
  }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    const auto buffer = *boost::asio::buffer_sequence_begin(buffers);
    return readSome(buffer.data(), buffer.size(), ec);
  }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  std::size_t readSome(void* data, std::size_t size, beast::error_code& ec) {
    ec = {};
    while (true) {
      // Most requests are already there: try first, wait only when nothing is.
      const ssize_t n = ::recv(socket_, data, size, MSG_DONTWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = beast::error_code(errno, boost::system::system_category());
        return 0;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      const auto wait = std::max<long long>(0, std::min(idle_.count(), left.count()));
      pollfd pfd{socket_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(wait));
      if (ready == 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
    }
  }

 private:
  int socket_;
  std::chrono::milliseconds idle_{0};
  Clock::time_point deadline_{};
};

std::string_view toStd(beast::string_view s) noexcept { return {s.data(), s.size()}; }

// The address and port of one end of an IPv4 connection.
void socketEnd(int socket, bool peer, std::string& address, unsigned short& port) {
  sockaddr_in end{};
  socklen_t length = sizeof end;
  const int rc = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&end), &length)
                      : ::getsockname(socket, reinterpret_cast<sockaddr*>(&end), &length);
  if (rc != 0 || end.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text) != nullptr) address = text;
  port = ntohs(end.sin_port);
}

ReadResult rejected(int status) {
  ReadResult r;
  r.kind = ReadResult::Kind::Rejected;
  r.status = status;
  return r;
}

ReadResult rejectionFor(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return rejected(431);
  if (ec == bhttp::error::body_limit || ec == bhttp::error::buffer_overflow) return rejected(413);
  if (ec == boost::asio::error::timed_out) return rejected(408);
  if (ec == bhttp::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == boost::asio::error::connection_reset) {
    return ReadResult{};
  }
  return rejected(400);
}

// A POST without Content-Length carries its body up to the end of the client's side.
bool readUntilClose(TimedSocketStream& stream, beast::flat_buffer& buffer, std::string& body,
                    std::size_t limit, beast::error_code& ec) {
  body.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
  char chunk[16384];
  while (body.size() <= limit) {
    const std::size_t n = stream.readSome(chunk, sizeof chunk, ec);
    if (ec == boost::asio::error::eof) {
      ec = {};
      return true;
    }
    if (ec) return false;
    body.append(chunk, n);
  }
  ec = bhttp::error::body_limit;
  return false;
}

}  // namespace

ReadResult readRequest(int socket, const ReadLimits& limits) {
  TimedSocketStream stream(socket);
  stream.setTimeout(limits.headerDeadline, Clock::now() + limits.headerDeadline);

  beast::flat_buffer buffer;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
  parser.body_limit(limits.bodyBytes);
  parser.eager(true);

  beast::error_code ec;
  bhttp::read_header(stream, buffer, parser, ec);
  if (ec) return rejectionFor(ec);

  auto& message = parser.get();
  ReadResult result;
  result.request.command = text::toUpperAscii(toStd(message.method_string()));
  if (result.request.command != "GET" && result.request.command != "POST" && result.request.command != "HEAD") {
    return result;  // Ignored: no answer for other methods
  }

  stream.setTimeout(limits.bodyIdle, Clock::time_point::max());
  const bool chunked = parser.chunked();
  const bool hasLength = parser.content_length().has_value();
  std::string body;
  if (!parser.is_done()) {
    if (beast::iequals(message[bhttp::field::expect], "100-continue")) {
      sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    bhttp::read(stream, buffer, parser, ec);
    if (ec) return rejectionFor(ec == bhttp::error::end_of_stream ? bhttp::error::partial_message : ec);
    body = std::move(message.body());
  } else if (result.request.command == "POST" && !hasLength && !chunked) {
    if (!readUntilClose(stream, buffer, body, limits.bodyBytes, ec)) return rejectionFor(ec);
    result.request.bodyEndedByClose = true;
  }

  Request& request = result.request;
  DecodedTarget target = decodeTarget(toStd(message.target()));
  request.document = std::move(target.document);
  if (const auto host = message.find(bhttp::field::host); host != message.end()) {
    request.host = std::string(host->value());
  } else {
    request.host = std::move(target.urlHost);
  }
  request.unparsedParams = body;
  if (!target.query.empty()) {
    if (!request.unparsedParams.empty()) request.unparsedParams += '&';
    request.unparsedParams += target.query;
  }
  request.rawPath = std::move(target.rawPath);
  request.query = std::move(target.query);
  request.protocol = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.emplace_back(toStd(field.name_string()), toStd(field.value()));
  request.bodySize = body.size();
  request.body = std::move(body);
  request.clientSocket = socket;
  socketEnd(socket, true, request.remoteAddress, request.remotePort);
  socketEnd(socket, false, request.localAddress, request.localPort);
  result.kind = ReadResult::Kind::Request;
  return result;
}

}  // namespace pagewick::http

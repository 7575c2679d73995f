#include "http/request_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstring>
#include <memory>
#include <optional>

#include "http/host_name.h"
#include "http/line_ends.h"
#include "http/response_writer.h"
#include "http/target_decoding.h"
#include "http/timed_socket_stream.h"
#include "platform/spill_buffer.h"
#include "text/ascii.h"

namespace pagewick::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeadReadBytes = 4096;
constexpr std::size_t kBodyChunkBytes = 64 * 1024;

// The temporary file for a large body could not be made or written.
beast::error_code spoolFailed() { return make_error_code(boost::system::errc::no_space_on_device); }

std::string_view toStd(beast::string_view s) noexcept { return {s.data(), s.size()}; }

std::string_view bytesOf(const beast::flat_buffer& buffer) noexcept {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

void describe(const sockaddr_in& end, std::string& address, unsigned short& port) {
  if (end.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text) != nullptr) address = text;
  port = ntohs(end.sin_port);
}

// The client's address and port, when accept did not give them.
void peerOf(int socket, std::string& address, unsigned short& port) {
  sockaddr_in end{};
  socklen_t length = sizeof end;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&end), &length) == 0) describe(end, address, port);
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

// Reads until `buffer` holds the whole head (and perhaps the start of the body), and gives
// the head CR LF line ends where it had bare LFs, before the parser sees it; the body is
// left as it came. Returns no error with the head complete.
beast::error_code readHead(TimedSocketStream& stream, beast::flat_buffer& buffer, std::size_t limit) {
  std::size_t scanned = 0;
  std::size_t end = std::string_view::npos;
  while ((end = findHeadEnd(bytesOf(buffer), scanned)) == std::string_view::npos) {
    if (buffer.size() > limit) return bhttp::error::header_limit;
    beast::error_code ec;
    const auto space = buffer.prepare(std::max(kHeadReadBytes, buffer.capacity() - buffer.size()));
    const std::size_t n = stream.readSome(space.data(), space.size(), ec);
    if (ec == boost::asio::error::eof) {
      // Closed before the head was whole: nothing sent is no request, part of one a bad one.
      return buffer.size() == 0 ? beast::error_code(bhttp::error::end_of_stream)
                                : beast::error_code(bhttp::error::partial_message);
    }
    if (ec) return ec;
    buffer.commit(n);
  }
  if (end > limit) return bhttp::error::header_limit;
  const std::string_view head = bytesOf(buffer).substr(0, end);
  if (hasBareLf(head)) {
    std::string fixed = withCrLf(head);
    fixed.append(bytesOf(buffer).substr(end));
    buffer.clear();
    const auto space = buffer.prepare(fixed.size());
    std::memcpy(space.data(), fixed.data(), fixed.size());
    buffer.commit(fixed.size());
  }
  return {};
}

// Reads a body framed by its length or by chunks through the parser.
beast::error_code readFramedBody(TimedSocketStream& stream, beast::flat_buffer& buffer,
                                 bhttp::request_parser<bhttp::buffer_body>& parser, platform::SpillBuffer& spool) {
  const auto chunk = std::make_unique<char[]>(kBodyChunkBytes);
  auto& body = parser.get().body();
  beast::error_code ec;
  while (!parser.is_done()) {
    body.data = chunk.get();
    body.size = kBodyChunkBytes;
    bhttp::read(stream, buffer, parser, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return ec == bhttp::error::end_of_stream ? bhttp::error::partial_message : ec;
    if (!spool.append({chunk.get(), kBodyChunkBytes - body.size})) return spoolFailed();
  }
  return {};
}

// A POST without Content-Length carries its body up to the end of the client's side.
beast::error_code readBodyUntilClose(TimedSocketStream& stream, beast::flat_buffer& buffer, platform::SpillBuffer& spool,
                                     std::uint64_t limit) {
  if (!spool.append(bytesOf(buffer))) {
    return spoolFailed();
  }
  buffer.clear();
  const auto chunk = std::make_unique<char[]>(kBodyChunkBytes);
  while (spool.size() <= limit) {
    beast::error_code ec;
    const std::size_t n = stream.readSome(chunk.get(), kBodyChunkBytes, ec);
    if (ec == boost::asio::error::eof) return {};
    if (ec) return ec;
    if (!spool.append({chunk.get(), n})) return spoolFailed();
  }
  return bhttp::error::body_limit;
}

// The head as the server takes it: any method, and a Host, given or in a full URL, that is a
// host name or address. Nothing when it is taken.
std::optional<ReadResult> refusalOfHead(const bhttp::request_parser<bhttp::buffer_body>::value_type& message,
                                        const DecodedTarget& target, Request& request) {
  // GET, POST and HEAD were always taken in any letter case; other methods are passed on as
  // sent, since HTTP methods are case-sensitive.
  request.method = std::string(toStd(message.method_string()));
  const std::string upper = text::toUpperAscii(request.method);
  if (upper == "GET" || upper == "POST" || upper == "HEAD") request.method = upper;
  // A body coded in any other way than chunked has no end the server could find: told at
  // once, not read until the client gives up.
  if (const auto coding = message.find(bhttp::field::transfer_encoding); coding != message.end()) {
    if (message.count(bhttp::field::transfer_encoding) > 1 ||
        !text::equalsNoCase(text::trimBlanks(toStd(coding->value())), "chunked"))
      return rejected(501);
  }
  if (target.absolute && !isValidHost(target.urlAuthority)) return rejected(400);
  if (const auto host = message.find(bhttp::field::host); host != message.end()) {
    // A second Host could name another site than the first to whoever reads the other one.
    if (message.count(bhttp::field::host) > 1) return rejected(400);
    request.host = std::string(toStd(host->value()));
    if (!request.host.empty() && !isValidHost(request.host)) return rejected(400);
  } else {
    request.host = target.urlHost;
  }
  return std::nullopt;
}

// The body, whatever its framing, into the request: in memory or in a spooled file.
std::optional<ReadResult> refusalOfBody(int socket, TimedSocketStream& stream, beast::flat_buffer& buffer,
                                        bhttp::request_parser<bhttp::buffer_body>& parser, const ReadLimits& limits,
                                        Request& request) {
  stream.setBodyPace(limits, buffer.size());
  platform::SpillBuffer spool(limits.bodyMemoryBytes);
  beast::error_code ec;
  if (!parser.is_done()) {
    if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
      sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    ec = readFramedBody(stream, buffer, parser, spool);
  } else if (request.method == "POST" && !parser.content_length().has_value() && !parser.chunked()) {
    ec = readBodyUntilClose(stream, buffer, spool, limits.bodyBytes);
    request.bodyEndedByClose = true;
  }
  if (ec == spoolFailed()) return rejected(500);
  if (ec) return rejectionFor(ec);
  request.bodySize = spool.size();
  if (spool.inFile()) {
    request.bodyFile = spool.takeFile();
    if (!request.bodyFile) return rejected(500);
  } else {
    request.body = spool.takeMemory();
  }
  return std::nullopt;
}

// The rest of what a handler reads: path, query, headers, the ends of the connection.
void fillFields(const bhttp::request_parser<bhttp::buffer_body>::value_type& message, DecodedTarget target,
                int socket, const sockaddr_in* peer, Request& request) {
  request.document = std::move(target.document);
  // A body in a file is too big for a log line; the query still tells the request.
  if (!request.body.empty()) request.unparsedParams = request.body;
  if (!target.query.empty()) {
    if (!request.unparsedParams.empty()) request.unparsedParams += '&';
    request.unparsedParams += target.query;
  }
  request.rawPath = std::move(target.rawPath);
  request.query = std::move(target.query);
  request.protocol = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.emplace_back(toStd(field.name_string()), toStd(field.value()));
  request.clientSocket = socket;
  if (peer != nullptr) {
    describe(*peer, request.remoteAddress, request.remotePort);
  } else {
    peerOf(socket, request.remoteAddress, request.remotePort);
  }
}

}  // namespace

ReadResult readRequest(int socket, const ReadLimits& limits, const sockaddr_in* peer) {
  TimedSocketStream stream(socket);
  stream.setDeadline(Clock::now() + limits.headerDeadline, limits.headerDeadline);

  beast::flat_buffer buffer;
  if (const auto ec = readHead(stream, buffer, limits.headerBytes)) return rejectionFor(ec);
  bhttp::request_parser<bhttp::buffer_body> parser;
  // The head was measured as sent; its LFs may have doubled since.
  parser.header_limit(static_cast<std::uint32_t>(2 * limits.headerBytes + 4));
  parser.body_limit(limits.bodyBytes);
  beast::error_code ec;
  bhttp::read_header(stream, buffer, parser, ec);
  if (ec) return rejectionFor(ec);

  ReadResult result;
  DecodedTarget target = decodeTarget(toStd(parser.get().target()));
  if (auto refusal = refusalOfHead(parser.get(), target, result.request)) return std::move(*refusal);
  if (auto refusal = refusalOfBody(socket, stream, buffer, parser, limits, result.request)) return std::move(*refusal);
  fillFields(parser.get(), std::move(target), socket, peer, result.request);
  result.kind = ReadResult::Kind::Request;
  return result;
}

}  // namespace pagewick::http

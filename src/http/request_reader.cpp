#include "http/request_reader.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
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
#include "text/blank_line.h"

namespace pagewick::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeadReadBytes = 4096;
constexpr std::size_t kBodyChunkBytes = 64 * 1024;

// The temporary file for a large body could not be made or written.
beast::error_code spoolFailed() { return make_error_code(boost::system::errc::io_error); }
// Bodies spooled at once have taken all the disk space they may.
beast::error_code spoolFull() { return make_error_code(boost::system::errc::no_space_on_device); }
// This body alone is larger than the disk space a client address may ever hold.
beast::error_code spoolTooSmall() { return make_error_code(boost::system::errc::file_too_large); }

// Where a body goes: stored (in memory, then a file), or dropped.
struct BodySink {
  platform::SpillBuffer* spool;  // none: the body is dropped
  std::uint64_t received = 0;

  beast::error_code append(std::string_view bytes) {
    received += bytes.size();
    if (spool == nullptr || spool->append(bytes)) return {};
    if (spool->neverFits()) return spoolTooSmall();
    return spool->overBudget() ? spoolFull() : spoolFailed();
  }
};

std::string_view toStd(beast::string_view s) noexcept { return {s.data(), s.size()}; }

std::string_view bytesOf(const beast::flat_buffer& buffer) noexcept {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// `text` says in one line what went wrong, after the status's reason phrase.
ReadResult rejected(int status, std::string_view text) {
  ReadResult r;
  r.kind = ReadResult::Kind::Rejected;
  r.status = status;
  r.text.assign(reasonPhrase(status)).append(": ").append(text);
  return r;
}

ReadResult rejectionFor(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit)
    return rejected(431, "the request line and headers are longer than the server takes.");
  if (ec == bhttp::error::body_limit) return rejected(413, "the request body is larger than the server takes.");
  if (ec == bhttp::error::buffer_overflow) return rejected(413, "a chunk's size line or the trailer has no end.");
  if (ec == boost::asio::error::timed_out) return rejected(408, "the request did not arrive in time.");
  if (ec == bhttp::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == boost::asio::error::connection_reset) {
    ReadResult ignored;
    ignored.kind = ReadResult::Kind::Ignored;
    return ignored;
  }
  return rejected(400, "the request is not well-formed HTTP.");
}

// Reads until `buffer` holds the whole head (and perhaps the start of the body), and gives
// the head CR LF line ends where it had bare LFs, before the parser sees it; the body is
// left as it came. Returns no error with the head complete.
beast::error_code readHead(TimedSocketStream& stream, beast::flat_buffer& buffer, std::size_t limit) {
  std::size_t scanned = 0;
  std::size_t end = std::string_view::npos;
  while (true) {
    // Empty lines before the request line are skipped, as HTTP asks of a server.
    const std::string_view bytes = bytesOf(buffer);
    const std::size_t leading = std::min(bytes.find_first_not_of("\r\n"), bytes.size());
    if (leading > 0 && bytes.substr(0, leading).ends_with('\n')) {
      buffer.consume(bytes.substr(0, leading).rfind('\n') + 1);
      scanned = 0;
    }
    if ((end = text::findBlankLine(bytesOf(buffer), scanned).after) != std::string_view::npos) break;
    if (buffer.size() > limit || buffer.size() >= buffer.max_size()) return bhttp::error::header_limit;
    beast::error_code ec;
    const std::size_t room = std::min(std::max(kHeadReadBytes, buffer.capacity() - buffer.size()),
                                      buffer.max_size() - buffer.size());
    const auto space = buffer.prepare(room);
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
                                 bhttp::request_parser<bhttp::buffer_body>& parser, BodySink& sink) {
  const auto chunk = std::make_unique<char[]>(kBodyChunkBytes);
  auto& body = parser.get().body();
  beast::error_code ec;
  while (!parser.is_done()) {
    body.data = chunk.get();
    body.size = kBodyChunkBytes;
    bhttp::read(stream, buffer, parser, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return ec == bhttp::error::end_of_stream ? bhttp::error::partial_message : ec;
    if (auto failed = sink.append({chunk.get(), kBodyChunkBytes - body.size})) return failed;
  }
  return {};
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
      return rejected(501, "a body is understood plain or chunked, in no other transfer coding.");
  }
  // A path, a full URL, or "*" for OPTIONS, which asks about the server itself.
  const std::string_view raw = toStd(message.target());
  if (!raw.starts_with('/') && !target.absolute && !(raw == "*" && request.method == "OPTIONS"))
    return rejected(400, "the request target is neither a path nor *.");
  if (target.absolute && !isValidHost(target.urlAuthority))
    return rejected(400, "the host in the URL is not a host name or address.");
  if (target.absolute) request.targetHost = target.urlHost;
  if (const auto host = message.find(bhttp::field::host); host != message.end()) {
    // A second Host could name another site than the first to whoever reads the other one.
    if (message.count(bhttp::field::host) > 1) return rejected(400, "the request names more than one Host.");
    request.host = std::string(toStd(host->value()));
    if (!request.host.empty() && !isValidHost(request.host))
      return rejected(400, "the Host is not a host name or address with an optional port.");
  } else {
    request.host = target.urlHost;
  }
  return std::nullopt;
}

// The body, whatever its framing, into the request (in memory or in a spooled file), or
// read and dropped when it is not wanted.
std::optional<ReadResult> refusalOfBody(RequestSource& source, bhttp::request_parser<bhttp::buffer_body>& parser,
                                        const ReadLimits& limits, bool wanted, ReadResult& result) {
  Request& request = result.request;
  source.stream.setBodyPace(limits, source.buffer.size());
  platform::SpillBuffer spool(limits.bodyMemoryBytes, &source.bodySpace, &source.bodyMemory);
  BodySink sink{wanted ? &spool : nullptr};
  beast::error_code ec;
  if (!parser.is_done()) {
    // Only a client that speaks HTTP/1.1 is asked on, and only for a body that is wanted;
    // otherwise the answer comes first and the body is drained.
    if (wanted && parser.get().version() == 11 &&
        beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
      source.sendInterim("HTTP/1.1 100 Continue\r\n\r\n");
    }
    ec = readFramedBody(source.stream, source.buffer, parser, sink);
  }
  if (ec == spoolTooSmall()) return rejected(413, "the request body is larger than one client may have held at once.");
  if (ec == spoolFull()) return rejected(503, "there is no room for the request body now; try again shortly.");
  if (ec == spoolFailed()) return rejected(500, "the request body could not be stored.");
  if (ec) return rejectionFor(ec);
  request.bodySize = spool.size();
  if (spool.inFile()) {
    request.bodyFile = spool.takeFile();
    if (!request.bodyFile) return rejected(500, "the request body could not be stored.");
  } else {
    request.body = spool.takeMemory();
  }
  return std::nullopt;
}

// Whether the client asks to keep the connection: a "close" in any of its Connection fields
// ends it, and HTTP/1.0 keeps it only when one says "keep-alive". Beast's own answer reads
// the first field alone.
bool asksToKeep(const bhttp::request_parser<bhttp::buffer_body>::value_type& message) {
  bool close = false;
  bool keep = false;
  const auto [first, last] = message.equal_range(bhttp::field::connection);
  for (auto field = first; field != last; ++field) {
    bhttp::token_list tokens{field->value()};
    close = close || tokens.exists("close");
    keep = keep || tokens.exists("keep-alive");
  }
  return !close && (message.version() >= 11 || keep);
}

// What a handler reads of the head: path, query, protocol, headers.
void fillHead(const bhttp::request_parser<bhttp::buffer_body>::value_type& message, DecodedTarget target,
              Request& request) {
  request.document = std::move(target.document);
  request.rawPath = std::move(target.rawPath);
  request.query = std::move(target.query);
  request.protocol = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  request.keepAlive = asksToKeep(message);
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.emplace_back(toStd(field.name_string()), toStd(field.value()));
}

}  // namespace

ReadResult readRequest(RequestSource& source, const ReadLimits& limits, const BodyWanted& wantsBody) {
  source.stream.setDeadline(Clock::now() + limits.headerDeadline, limits.headerDeadline);
  if (const auto ec = readHead(source.stream, source.buffer, limits.headerBytes)) return rejectionFor(ec);
  bhttp::request_parser<bhttp::buffer_body> parser;
  // The head was measured as sent; its LFs may have doubled since.
  parser.header_limit(static_cast<std::uint32_t>(2 * limits.headerBytes + 4));
  parser.body_limit(limits.bodyBytes);
  beast::error_code ec;
  bhttp::read_header(source.stream, source.buffer, parser, ec);
  if (ec) return rejectionFor(ec);

  ReadResult result;
  DecodedTarget target = decodeTarget(toStd(parser.get().target()));
  if (auto refusal = refusalOfHead(parser.get(), target, result.request)) {
    // What the line each request gets names of it.
    refusal->request.method = std::move(result.request.method);
    refusal->request.rawPath = std::move(target.rawPath);
    refusal->request.query = std::move(target.query);
    return std::move(*refusal);
  }
  fillHead(parser.get(), std::move(target), result.request);
  // Only a request that has a body is asked about it: asking means looking at the files. A
  // request with neither Content-Length nor Transfer-Encoding has none (RFC 9112, 6.3): it
  // is answered at once, not read until the client closes.
  const bool hasBody = !parser.is_done();
  const bool wanted = !hasBody || !wantsBody || wantsBody(result.request);
  if (auto refusal = refusalOfBody(source, parser, limits, wanted, result)) return std::move(*refusal);
  return result;
}

}  // namespace pagewick::http

// Request bytes through the server layer's reading, parsing and target decoding.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/connection.h"
#include "text/ascii.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return 0;  // stays within one socket buffer
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  if (::send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
  ::shutdown(fds[1], SHUT_WR);
  // The server's sockets do not block; the connection owns its end.
  pagewick::http::Connection connection(pagewick::platform::UniqueFd(fds[0]), nullptr, {});
  if (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) std::abort();

  pagewick::http::ReadLimits limits;
  limits.headerBytes = 8192;
  limits.bodyBytes = 16384;
  limits.headerDeadline = std::chrono::milliseconds(200);
  limits.bodyIdle = std::chrono::milliseconds(200);
  const auto result = connection.readRequest(limits);
  if (result.kind == pagewick::http::ReadResult::Kind::Request) {
    const auto& r = result.request;
    // Any method is taken as sent, but GET, POST and HEAD always in upper case.
    if (r.method.empty()) std::abort();
    const std::string upper = pagewick::text::toUpperAscii(r.method);
    if ((upper == "GET" || upper == "POST" || upper == "HEAD") && r.method != upper) std::abort();
    // Decoding never grows the Document.
    if (r.document.size() > size) std::abort();
  } else if (result.kind == pagewick::http::ReadResult::Kind::Rejected) {
    // A client's fault, or a transfer coding the server does not know.
    if ((result.status < 400 || result.status > 499) && result.status != 501) std::abort();
  }
  ::close(fds[1]);
  return 0;
}

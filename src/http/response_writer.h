#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/response.h"
#include "http/socket_writer.h"

namespace pagewick::http {

std::string_view reasonPhrase(int status) noexcept;

// How an answer goes out on its connection.
struct AnswerFraming {
  bool headOnly = false;  // the request was HEAD: the head alone, saying the body's length
  // Whether the connection stays open for the client's next request. An answer whose end
  // only the connection's close can tell clears it.
  bool keepOpen = false;
  // Set by writeResponse: the length of the body that went out (none for HEAD and the
  // statuses that carry no body).
  std::uint64_t bodyBytes = 0;
};

// The status line and header block, up to and including the empty line.
// `bodySize` is the body's length, or -1 when it goes without one (a bodyless status, or a
// length not known).
std::string formatHead(const Response& response, long long bodySize, bool keepOpen);

// Writes the whole answer. A stream goes out with sendfile and is closed afterwards, whether
// or not sending succeeded. Returns false when the peer went away or was given up.
bool writeResponse(SocketWriter& writer, Response& response, AnswerFraming& framing);

}  // namespace pagewick::http

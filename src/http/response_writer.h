#pragma once
#include <string>
#include <string_view>

#include "http/response.h"
#include "http/socket_writer.h"

namespace pagewick::http {

std::string_view reasonPhrase(int status) noexcept;

// The status line and header block, up to and including the empty line.
// `bodySize` is the size of the stream or the text, or -1 when there is neither.
std::string formatHead(const Response& response, long long bodySize);

// Writes the whole answer; the body is left out for HEAD. A stream goes out with sendfile
// and is closed afterwards, whether or not sending succeeded. Returns false when the peer
// went away or was given up.
bool writeResponse(SocketWriter& writer, Response& response, bool headOnly);

}  // namespace pagewick::http

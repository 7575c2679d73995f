#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace pagewick::http {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One end of an IPv4 connection.
struct SocketEnd {
  std::string address;
  unsigned short port = 0;
};

// The server's end of a connected socket. Asked only where it is needed (PHP's SERVER_ADDR
// and SERVER_PORT), not for every plain file.
SocketEnd localEndOf(int socket);

// One request as the connection read it. Names and paths are UTF-8 bytes as the client
// sent them (after decoding).
struct Request {
  std::string document;        // decoded path of the target, before the first "?"
  std::string host;            // Host header, or the host of an absolute target
  std::string method;          // as sent; GET, POST and HEAD in upper case whatever case was sent
  std::string unparsedParams;  // raw body (when held in memory), then "&" and the raw query

  // The request as a gateway to PHP needs it.
  std::string rawPath;         // path of the target as sent, still escaped
  std::string query;           // raw text after the first "?"
  std::string protocol = "HTTP/1.1";
  HeaderFields headers;        // every header field as sent, in order
  std::string body;            // the body, when it is small enough to hold in memory
  platform::UniqueFd bodyFile; // otherwise an unlinked file holding it, read from offset 0
  unsigned long long bodySize = 0;
  std::string remoteAddress;
  unsigned short remotePort = 0;
  // The connection, for asking whether the client is still there and where it came in
  // (localEnd); it stays the server's.
  int clientSocket = -1;
  // The body ran up to the client's close, which is then no sign of a client gone.
  bool bodyEndedByClose = false;

  // The value of the first field called `name` (any letter case), or nothing.
  const std::string* header(std::string_view name) const;
};

}  // namespace pagewick::http

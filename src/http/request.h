#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace pagewick::http {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// One request as read from its connection. Names and paths are UTF-8 bytes as the client
// sent them (after decoding).
struct Request {
  std::string method;          // as sent; GET, POST and HEAD in upper case whatever case was sent
  std::string document;        // decoded path of the target, before the first "?"
  std::string rawPath;         // path of the target as sent, still escaped
  std::string query;           // raw text after the first "?"
  std::string host;            // Host header, or the host of an absolute target
  std::string targetHost;      // the host of an absolute target ("GET http://HOST/"), or empty
  std::string protocol = "HTTP/1.1";
  HeaderFields headers;        // every header field as sent, in order
  std::string body;            // the body, when it is small enough to hold in memory
  platform::UniqueFd bodyFile; // otherwise an unlinked file holding it, read from offset 0
  unsigned long long bodySize = 0;
  // Whether the client asks to keep the connection for its next request: HTTP/1.1 unless it
  // said "Connection: close", HTTP/1.0 only when it said "Connection: keep-alive".
  bool keepAlive = false;

  // The value of the first field called `name` (any letter case), or nothing.
  const std::string* header(std::string_view name) const;
};

}  // namespace pagewick::http

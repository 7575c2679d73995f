#pragma once
#include <string>

namespace pagewick::http {

// The fields a handler reads, all CP932 bytes as the client sent them (after decoding).
struct Request {
  std::string document;        // decoded path of the target, before the first "?"
  std::string host;            // Host header, or the host of an absolute target
  std::string command;         // "GET", "POST" or "HEAD"
  std::string unparsedParams;  // raw body, then "&" and the raw query
};

}  // namespace pagewick::http

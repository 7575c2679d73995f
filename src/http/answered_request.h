#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "http/client.h"

namespace pagewick::http {

// One request as the server answered it: what the line each request gets says (a missing
// style sheet's 404 is seen at once).
struct AnsweredRequest {
  std::chrono::system_clock::time_point began;  // when it began to be read
  SocketEnd client;
  int status = 0;
  std::string_view method;  // as sent; empty when it never got that far
  std::string_view target;  // the path as sent, with its query
  std::string_view query;   // the query alone, part of `target`
  std::chrono::microseconds took{0};
  std::uint64_t bodyBytes = 0;  // of the answer
  bool sentWhole = true;        // false when the client went away or was given up
};

// Told of every answer the server writes, from the connection's thread; must not throw.
using AnswerReport = std::function<void(const AnsweredRequest&)>;

}  // namespace pagewick::http

#pragma once
// One connection's requests, from its first byte to the socket's close: for each, read the
// head, route it once, read or drop the body as the route wants, answer, write; then wait
// for the next one while the connection is kept, and finish.
#include <chrono>
#include <cstddef>
#include <functional>

#include "http/answered_request.h"
#include "http/connection.h"
#include "http/read_limits.h"
#include "http/request_route.h"
#include "platform/diagnostics.h"

namespace pagewick::http {

// How long a connection is kept for its client's next requests.
struct KeepAliveBounds {
  // Requests answered on one connection; the last answer says it closes.
  std::size_t requestsPerConnection = 1000;
  // How long a connection waits for the next request once an answer is out; asked each time,
  // so that the server can shorten it when connections grow scarce. Unset: a connection
  // carries one request.
  std::function<std::chrono::milliseconds()> idleWait;
};

// Never raises: a request that cannot be answered (memory, a route that throws) is told to
// `diagnostics` and answered 500, or the connection is closed unanswered.
//
// Requests sent before their answers came (pipelined) are answered in order, each once.
// The connection ends after an answer when the client asked so, when the request was not
// taken whole (every refusal of its framing, a body not read to its end), when its answer's
// end can be told only by closing, at the bound of requests, when the server stops, or when
// no next request came within the idle wait.
// Each answer written, refusals included, is told to `report` when one is given.
void runSession(Connection& connection, const Router& router, const ReadLimits& limits,
                const KeepAliveBounds& keepAlive, platform::Diagnostics& diagnostics,
                const AnswerReport& report = {}) noexcept;

}  // namespace pagewick::http

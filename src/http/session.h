#pragma once
// One connection's request, from its first byte to the socket's close: read the head, route
// it once, read or drop the body as the route wants, answer, write, finish.
#include "http/connection.h"
#include "http/read_limits.h"
#include "http/request_route.h"
#include "platform/diagnostics.h"

namespace pagewick::http {

// Never raises: a request that cannot be answered (memory, a route that throws) is told to
// `diagnostics` and answered 500, or the connection is closed unanswered.
void runSession(Connection& connection, const Router& router, const ReadLimits& limits,
                platform::Diagnostics& diagnostics) noexcept;

}  // namespace pagewick::http

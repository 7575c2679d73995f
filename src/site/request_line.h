#pragma once
#include <string>

#include "http/answered_request.h"

namespace pagewick::site {

// The line a request gets on standard output, as PHP's built-in server prints one, with the
// time it took and the bytes of its answer:
//   [Fri Dec 18 10:00:00 2026] 127.0.0.1:51234 [200]: GET /index.php?q=1 - 1.2 ms, 345 bytes
// The query's secrets are filtered as in the log line; the time is local.
std::string requestLine(const http::AnsweredRequest& answered);

}  // namespace pagewick::site

#pragma once
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <string_view>

#include "http/read_limits.h"
#include "http/request.h"
#include "http/timed_socket_stream.h"
#include "platform/spool_budget.h"

namespace pagewick::http {

struct ReadResult {
  enum class Kind {
    Request,   // `request` is filled and must be answered
    Rejected,  // answer `status` and close
    Ignored,   // close without an answer (nothing sent, or the client gone)
  };
  Kind kind = Kind::Request;
  Request request;
  int status = 0;
  std::string text;  // for Rejected: the answer's one line, saying what went wrong
};

// Whether a request, its head read, wants its body. An unwanted body (one for a plain
// file) is read within the same bounds and dropped, never stored. Unset, every body is
// wanted.
using BodyWanted = std::function<bool(const Request& head)>;

// Where a request is read from: the connection's stream, the bytes it has read and not
// used yet (the start of the next request, after this one), how an interim answer
// ("100 Continue") is sent, and the disk space a body in a file takes.
struct RequestSource {
  TimedSocketStream& stream;
  boost::beast::flat_buffer& buffer;
  std::function<bool(std::string_view)> sendInterim;
  platform::SpoolBudget::Share& bodySpace;   // disk, for a body too large for memory
  platform::SpoolBudget::Share& bodyMemory;  // memory, for one held there
};

// Reads one request. Never raises but for memory.
ReadResult readRequest(RequestSource& source, const ReadLimits& limits, const BodyWanted& wantsBody);

}  // namespace pagewick::http

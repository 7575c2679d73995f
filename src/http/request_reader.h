#pragma once
#include <chrono>
#include <string>

#include "http/request.h"

namespace pagewick::http {

struct ReadLimits {
  std::size_t headerBytes = 64 * 1024;
  std::size_t bodyBytes = 1024 * 1024;
  // The request line and headers must arrive within this time in all.
  std::chrono::milliseconds headerDeadline{30000};
  // A body may take as long as it needs while it keeps coming.
  std::chrono::milliseconds bodyIdle{30000};
};

struct ReadResult {
  enum class Kind {
    Request,   // `request` is filled and must be answered
    Rejected,  // answer `status` and close
    Ignored,   // close without an answer (another method, or nothing sent)
  };
  Kind kind = Kind::Ignored;
  Request request;
  int status = 0;
};

// Reads one request from a connected, blocking socket.
ReadResult readRequest(int socket, const ReadLimits& limits);

}  // namespace pagewick::http

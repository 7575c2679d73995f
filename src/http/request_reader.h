#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "http/request.h"

namespace pagewick::http {

struct ReadLimits {
  // The request line and headers as sent (bare LF line ends counted as sent).
  std::size_t headerBytes = 64 * 1024;
  // Bodies up to this size are held in `Request::body`; larger ones go to an unlinked
  // temporary file, `Request::bodyFile`.
  std::size_t bodyMemoryBytes = 1024 * 1024;
  // A larger body is refused with 413. Far above any upload a page takes, it bounds the
  // disk space one request can fill.
  std::uint64_t bodyBytes = std::uint64_t{1} << 30;
  // The request line and headers must arrive within this time in all.
  std::chrono::milliseconds headerDeadline{30000};
  // A body must keep arriving: all that has come must have come by `bodyGrace` after the
  // head plus one second for every `bodyBytesPerSecond` bytes of it. A client slower than
  // that on average (8 KiB/s, a 64 kbit/s line) is given 408, so a 10 MiB upload may take
  // up to 30 s + 21 min, while a client that trickles a byte now and then is gone after
  // about 30 s. Whatever its framing, length, chunks or until the client closes its side.
  std::chrono::milliseconds bodyGrace{30000};
  std::uint64_t bodyBytesPerSecond = 8 * 1024;
  // And at most this long between two pieces of it.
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

// Reads one request from a connected, blocking socket. `peer` is the client's address when
// accept gave it already; otherwise it is asked for.
ReadResult readRequest(int socket, const ReadLimits& limits, const sockaddr_in* peer = nullptr);

}  // namespace pagewick::http

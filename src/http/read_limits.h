#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pagewick::http {

// How much of a request is taken, and how slowly it may come.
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
  // about 30 s. Whatever its framing, length or chunks.
  std::chrono::milliseconds bodyGrace{30000};
  std::uint64_t bodyBytesPerSecond = 8 * 1024;
  // And at most this long between two pieces of it.
  std::chrono::milliseconds bodyIdle{30000};
  // And the whole body within this time, however fast it came at first: a largest body
  // kept just ahead of the pace would otherwise hold its connection and its disk space for
  // a day and a half. 30 min is 600 KB/s for a largest body.
  std::chrono::milliseconds bodyTotal{30 * 60 * 1000};
};

}  // namespace pagewick::http

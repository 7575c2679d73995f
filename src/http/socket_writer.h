#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace pagewick::http {

// Sends on a non-blocking socket, waiting while the client's side is full. A client that
// takes no byte for `stallLimit` is given up. What it took is what left the socket's send
// queue, not what the kernel buffered for it: a queue that grows on its own never counts as
// progress, so a client that reads nothing is given up after `stallLimit`, however large
// the answer.
// A call returns false once the client is given up or gone. Sends never raise SIGPIPE;
// sendfile can, which is why the server ignores it.
class SocketWriter {
 public:
  SocketWriter(int socket, std::chrono::milliseconds stallLimit) noexcept;

  bool send(std::string_view bytes, int flags = 0);
  // `head` then `body` in as few system calls as the socket takes, without joining them.
  bool send(std::string_view head, std::string_view body);
  // `size` bytes of `file` from `start` on; false too when the file shrank meanwhile.
  bool sendFile(int file, off_t start, off_t size);

 private:
  // Waits until the socket takes more. False when the client took nothing for the stall
  // limit, or its side is gone.
  bool waitForRoom();
  // The bytes handed to the socket so far that the client has acknowledged.
  std::uint64_t bytesTaken() const noexcept;

  int socket_;
  std::chrono::milliseconds stallLimit_;
  std::uint64_t handed_ = 0;
  std::uint64_t taken_ = 0;
  std::chrono::steady_clock::time_point lastTaken_;
  // What had been handed when poll last said there was room.
  static constexpr std::uint64_t kNothingPromised = ~std::uint64_t{0};
  std::uint64_t promisedAt_ = kNothingPromised;
};

}  // namespace pagewick::http

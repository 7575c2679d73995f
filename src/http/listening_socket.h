#pragma once
#include <stdexcept>

#include "platform/unique_fd.h"

namespace pagewick::http {

// Raised when the server cannot listen; the text is what the user is shown.
struct ListenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text the user is shown for a failed bind or listen.
ListenError listenError(int error);

// A non-blocking socket listening on every IPv4 address of `port` (0 takes a free one),
// backlog SOMAXCONN, that hands a connection to accept() once its first bytes arrived.
// Throws ListenError.
platform::UniqueFd openListeningSocket(int port);

// An epoll set that holds `listener` alone, exclusively: of all the sets that hold it so, a
// new connection wakes a thread waiting in one of them, not every one. Throws ListenError.
platform::UniqueFd exclusiveWaitSet(int listener);

// The port a listening socket was bound to.
unsigned short boundPort(int listener);

}  // namespace pagewick::http

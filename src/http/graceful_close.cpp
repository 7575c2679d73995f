#include "http/graceful_close.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace pagewick::http {

void drainBeforeClose(int socket, bool requestReadWhole) {
  char sink[16384];
  if (requestReadWhole && ::recv(socket, sink, 1, MSG_DONTWAIT | MSG_PEEK) <= 0) return;
  ::shutdown(socket, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{socket, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    if (::recv(socket, sink, sizeof sink, 0) <= 0) break;
  }
}

}  // namespace pagewick::http

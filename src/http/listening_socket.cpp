#include "http/listening_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pagewick::http {
namespace {

timeval toTimeval(std::chrono::milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(duration.count() % 1000 * 1000);
  return tv;
}

}  // namespace

SocketError socketError(int error) {
  if (error == EADDRINUSE) return SocketError("Could not bind socket. Address and port are already in use.");
  return SocketError("Socket Error # " + std::to_string(error) + "\r\n" + std::strerror(error));
}

platform::UniqueFd openListeningSocket(int port, std::chrono::milliseconds sendTimeout,
                                       std::chrono::milliseconds acceptWait) {
  if (port < 0 || port > 65535) throw socketError(EINVAL);
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) throw socketError(errno);
  const int fd = listener.get();
  // On Linux, SO_REUSEADDR only lets a port be bound again while old connections of it wait
  // in TIME_WAIT (a restart right after serving); a port that another socket listens on
  // stays refused, as without the option elsewhere.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // Accepted sockets inherit the send time-out: a send or sendfile to a client that takes
  // nothing for that long fails with EAGAIN and the connection is dropped.
  const timeval send = toTimeval(sendTimeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
  // The receive time-out bounds how long an idle thread waits in accept. Accepted sockets
  // inherit it too, but every read of theirs waits in poll with its own deadline.
  const timeval wait = toTimeval(acceptWait);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // No TCP_DEFER_ACCEPT, though it saves a wake-up per connection under load: a silent
  // connection it holds back is no connection stop() can close, and its client would wait
  // on it until its own time-out.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw socketError(errno);
  if (::listen(fd, SOMAXCONN) != 0) throw socketError(errno);
  return listener;
}

unsigned short boundPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace pagewick::http

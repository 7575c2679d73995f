#include "http/listening_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pagewick::http {
namespace {

}  // namespace

ListenError listenError(int error) {
  if (error == EADDRINUSE) return ListenError("Could not bind socket. Address and port are already in use.");
  return ListenError("Socket Error # " + std::to_string(error) + "\r\n" + std::strerror(error));
}

platform::UniqueFd openListeningSocket(int port) {
  if (port < 0 || port > 65535) throw listenError(EINVAL);
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) throw listenError(errno);
  const int fd = listener.get();
  // On Linux, SO_REUSEADDR only lets a port be bound again while old connections of it wait
  // in TIME_WAIT (a restart right after serving); a port that another socket listens on
  // stays refused, as without the option elsewhere.
  const int reuse = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) throw listenError(errno);
  // A connection is handed to accept() once its first bytes have arrived, so the thread that
  // takes it reads its request without waiting. A client that sends nothing is handed over
  // after one second all the same (the kernel's first SYN-ACK retransmission), and from then
  // on its head must arrive within the head deadline, as any other. Until then it is the
  // kernel's: stop() does not close it, and its client learns that nobody listens when it
  // sends.
  const int deferSeconds = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0) {
    throw listenError(errno);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw listenError(errno);
  if (::listen(fd, SOMAXCONN) != 0) throw listenError(errno);
  return listener;
}

platform::UniqueFd exclusiveWaitSet(int listener) {
  platform::UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
  if (!set) throw listenError(errno);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, listener, &event) != 0) throw listenError(errno);
  return set;
}

unsigned short boundPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace pagewick::http

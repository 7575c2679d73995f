/*
 * Makes stream sockets that listen on or connect to a path, and throws SocketError naming the step
 * that failed. The address is built first, so a path that is too long fails before a descriptor is
 * opened; after that, UniqueFd closes the socket when an exception leaves the function.
 */
#include "platform/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace pagewick::platform {
namespace {

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters are
  // the most.
  if (path.size() >= sizeof address.sun_path) throw SocketError("socket path too long: " + path, ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

UniqueFd newSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw SocketError(std::string("socket: ") + std::strerror(errno), errno);
  return fd;
}

}  // namespace

UniqueFd listenOnUnixSocket(const std::string& path) {
  const sockaddr_un address = addressOf(path);
  UniqueFd fd = newSocket();
  // bind creates the socket's file and fails with EADDRINUSE if the path exists, even when nobody
  // listens there any more.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw SocketError("bind " + path + ": " + std::strerror(errno), errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) throw SocketError("listen " + path + ": " + std::strerror(errno), errno);
  return fd;
}

UniqueFd connectToUnixSocket(const std::string& path) {
  const sockaddr_un address = addressOf(path);
  UniqueFd fd = newSocket();
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    if (errno == EISCONN) break;  // an interrupted connect finished meanwhile
    throw SocketError("connect " + path + ": " + std::strerror(errno), errno);
  }
  return fd;
}

}  // namespace pagewick::platform

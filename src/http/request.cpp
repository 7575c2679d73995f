#include "http/request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "text/ascii.h"

namespace pagewick::http {

SocketEnd localEndOf(int socket) {
  SocketEnd out;
  sockaddr_in end{};
  socklen_t length = sizeof end;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&end), &length) != 0 || end.sin_family != AF_INET) return out;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text) != nullptr) out.address = text;
  out.port = ntohs(end.sin_port);
  return out;
}

const std::string* Request::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (text::equalsNoCase(field, name)) return &value;
  }
  return nullptr;
}

}  // namespace pagewick::http

#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace pagewick::test {

platform::UniqueFd connectTo(unsigned short port, const char* source) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
      throw std::runtime_error(std::string("cannot bind to ") + source);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Appends what arrives to `into`; false once the server closed.
bool readMore(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  throw std::runtime_error("nothing more came in time");
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

std::string readUntilClose(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (readMore(fd, out, deadline)) {
  }
  return out;
}

std::string headerOf(const std::string& answer, std::string_view name) {
  const std::string head = headOf(answer);
  for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const std::string_view line = std::string_view(head).substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    if (startsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
  }
  return {};
}

std::string readAnswer(int fd, bool toHead, std::string& extra, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string in = std::move(extra);
  extra.clear();
  std::size_t start = 0;  // where the answer after the interim ones begins
  while (true) {
    const std::size_t end = in.find("\r\n\r\n", start);
    if (end == std::string::npos) {
      if (!readMore(fd, in, deadline)) return in;
      continue;
    }
    const std::string head = in.substr(start, end + 4 - start);
    const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    if (status >= 100 && status < 200 && status != 101) {
      start = end + 4;
      continue;
    }
    const std::string length = headerOf(head, "Content-Length");
    if (toHead || status == 204 || status == 304) {
      extra = in.substr(end + 4);
      return in.substr(0, end + 4);
    }
    if (length.empty()) {
      while (readMore(fd, in, deadline)) {
      }
      return in;
    }
    const std::size_t whole = end + 4 + std::stoull(length);
    while (in.size() < whole)
      if (!readMore(fd, in, deadline)) return in;
    extra = in.substr(whole);
    return in.substr(0, whole);
  }
}

std::string exchange(unsigned short port, std::string_view request, bool halfClose, const char* source) {
  platform::UniqueFd fd = connectTo(port, source);
  sendAll(fd.get(), request);
  if (halfClose) ::shutdown(fd.get(), SHUT_WR);
  std::string extra;
  return readAnswer(fd.get(), startsWithNoCase(request, "HEAD "), extra);
}

std::string bodyOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string headOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? answer : answer.substr(0, end + 4);
}

}  // namespace pagewick::test

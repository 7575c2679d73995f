#include "http/host_name.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace pagewick::http {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isNameChar(char c) noexcept {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
}

bool isPort(std::string_view digits) noexcept {
  return !digits.empty() && digits.size() <= 5 && std::all_of(digits.begin(), digits.end(), isDigit);
}

bool isIpv6Literal(std::string_view inside) noexcept {
  // inet_pton wants a terminated string; the longest text form is 45 characters.
  std::array<char, 64> text{};
  if (inside.empty() || inside.size() >= text.size()) return false;
  std::copy(inside.begin(), inside.end(), text.begin());
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.data(), &address) == 1;
}

}  // namespace

bool isValidHost(std::string_view value) noexcept {
  std::string_view host = value;
  std::string_view port;
  bool hasPort = false;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || !isIpv6Literal(host.substr(1, close - 1))) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      hasPort = true;
      port = rest.substr(1);
    }
  } else {
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
      hasPort = true;
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    // An IPv4 address is made of the same characters as a name.
    if (host.empty() || !std::all_of(host.begin(), host.end(), isNameChar)) return false;
  }
  return !hasPort || isPort(port);
}

}  // namespace pagewick::http

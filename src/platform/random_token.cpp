/*
 * Turns 16 bytes drawn from getrandom into hex digits, and throws rather than return a token with
 * fewer random bytes.
 */
#include "platform/random_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace pagewick::platform {

std::string randomToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bytes.size());
  // The high half comes first: the byte 0x3A adds '3', then 'a'.
  for (const unsigned char byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xF];
  }
  return token;
}

}  // namespace pagewick::platform

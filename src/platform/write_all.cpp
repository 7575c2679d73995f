/*
 * Hands a byte range to write(2) piece by piece until the kernel has taken it all.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace pagewick::platform {

bool writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A return of 0 need not set errno, which callers read.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace pagewick::platform

#pragma once
#include <string_view>

namespace pagewick::http {

// Whether a client's address is this machine's own: 127.0.0.1 (or ::1), where a browser on
// this machine connects from. The rest of 127.0.0.0/8 only ever comes from a program that
// chose it, and is served as any other host: this machine's requests are the developer's,
// and only they may see a failed page's detail, start a debugger, or skip another host's
// share of the workers.
inline bool isThisMachine(std::string_view address) noexcept {
  return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

}  // namespace pagewick::http

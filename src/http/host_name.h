#pragma once
#include <string_view>

namespace pagewick::http {

// Whether `value` is a host name, an IPv4 address or a bracketed IPv6 literal, optionally
// followed by ":" and 1 to 5 digits. The host is matched as literal text later (in the
// redirect rule, and PHP sees it as HTTP_HOST and SERVER_NAME), so nothing that could
// carry a path, user information, blanks or control characters gets through.
bool isValidHost(std::string_view value) noexcept;

}  // namespace pagewick::http

#pragma once
#include <string_view>

namespace pagewick::platform {

// Writes every byte to a blocking descriptor, going on after signals. False on failure,
// with errno telling why.
bool writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace pagewick::platform

#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pagewick::http {

// Whether the head has a LF without a CR before it.
bool hasBareLf(std::string_view head) noexcept;

// The head with every bare LF made CR LF, as the HTTP parser requires.
std::string withCrLf(std::string_view head);

}  // namespace pagewick::http

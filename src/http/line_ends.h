#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pagewick::http {

// Where a request head ends: just past its first empty line, whose line ends may be CR LF
// or a bare LF. Returns npos while that line has not arrived; `from` then tells where to go
// on once more bytes are there, so that a head arriving in pieces is scanned once.
std::size_t findHeadEnd(std::string_view bytes, std::size_t& from) noexcept;

// Whether the head has a LF without a CR before it.
bool hasBareLf(std::string_view head) noexcept;

// The head with every bare LF made CR LF, as the HTTP parser requires.
std::string withCrLf(std::string_view head);

}  // namespace pagewick::http

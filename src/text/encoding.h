#pragma once
// Conversion between the program's CP932 bytes and UTF-8, where text meets Qt or libxml2.
#include <stdexcept>
#include <string>
#include <string_view>

namespace pagewick::text {

struct EncodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both throw EncodingError for bytes that have no counterpart in the other encoding.
std::string cp932ToUtf8(std::string_view cp932);
std::string utf8ToCp932(std::string_view utf8);

// For display only: bytes that are no CP932 character become U+FFFD instead of failing.
std::string cp932ToUtf8Lossy(std::string_view cp932);

}  // namespace pagewick::text

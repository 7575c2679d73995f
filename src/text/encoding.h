#pragma once
// Conversion between UTF-8, the program's text, and CP932, the encoding of settings.xml.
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

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text) noexcept;

// The first `maxChars` characters of UTF-8 text; a character is never cut in half.
std::string_view firstUtf8Characters(std::string_view text, std::size_t maxChars) noexcept;

}  // namespace pagewick::text

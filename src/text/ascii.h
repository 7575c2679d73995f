#pragma once
// Comparisons that ignore the case of ASCII letters and nothing else. Names, paths and
// header fields are UTF-8 or plain ASCII: no byte of a multi-byte UTF-8 character is below
// 0x80, so an ASCII needle can only match where a character begins.
#include <string>
#include <string_view>

namespace pagewick::text {

constexpr char toLowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

// `text` without the blanks and tabs around it.
std::string_view trimBlanks(std::string_view text) noexcept;

bool equalsNoCase(std::string_view a, std::string_view b) noexcept;
bool startsWithNoCase(std::string_view text, std::string_view prefix) noexcept;

// Position of the first occurrence of `needle` in `haystack`, ignoring the case of ASCII
// letters; npos when there is none.
std::size_t findNoCase(std::string_view haystack, std::string_view needle) noexcept;

inline bool containsNoCase(std::string_view haystack, std::string_view needle) noexcept {
  return findNoCase(haystack, needle) != std::string_view::npos;
}

}  // namespace pagewick::text

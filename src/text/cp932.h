#pragma once
// Rules of code page 932 (Shift-JIS as Windows writes it) for text kept as raw bytes.
// A byte in the lead ranges starts a two-byte character, so a search must never match
// on the byte that follows it.
#include <string>
#include <string_view>

namespace pagewick::text {

constexpr bool isLeadByte(unsigned char byte) noexcept {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
constexpr bool isLeadByte(char byte) noexcept { return isLeadByte(static_cast<unsigned char>(byte)); }

// Position of the first occurrence of `needle` in `haystack`, ignoring the case of ASCII
// letters, that begins where a character begins; npos when there is none.
std::size_t findNoCase(std::string_view haystack, std::string_view needle) noexcept;

inline bool containsNoCase(std::string_view haystack, std::string_view needle) noexcept {
  return findNoCase(haystack, needle) != std::string_view::npos;
}

// Every `\` that begins a character becomes `/`; the second byte of a double-byte
// character stays as it is, even when it is 0x5C.
std::string backslashesToSlashes(std::string_view text);

// Splits at every `\` that begins a character.
template <typename Fn>
void forEachBackslashSegment(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isLeadByte(text[i])) {
      ++i;
    } else if (text[i] == '\\') {
      fn(text.substr(start, i - start));
      start = i + 1;
    }
  }
  fn(text.substr(start < text.size() ? start : text.size()));
}

}  // namespace pagewick::text

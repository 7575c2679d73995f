#include "text/cp932.h"

namespace pagewick::text {
namespace {
constexpr char lowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCaseAt(std::string_view haystack, std::size_t pos, std::string_view needle) noexcept {
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (lowerAscii(haystack[pos + k]) != lowerAscii(needle[k])) return false;
  }
  return true;
}
}  // namespace

std::size_t findNoCase(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t i = 0; i <= last; i += isLeadByte(haystack[i]) ? 2 : 1) {
    if (equalsNoCaseAt(haystack, i, needle)) return i;
  }
  return std::string_view::npos;
}

std::string backslashesToSlashes(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (isLeadByte(out[i])) {
      ++i;
    } else if (out[i] == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

}  // namespace pagewick::text

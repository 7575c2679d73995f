#include "gateway/page_charset.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/encoding.h"

namespace pagewick::gateway {
namespace {

constexpr std::size_t kDeclarationBytes = 1024;

// Whether a <meta> tag in `head` names a charset: <meta charset="..."> and
// <meta http-equiv="Content-Type" content="text/html; charset=..."> both say "charset".
bool declaresCharset(std::string_view head) noexcept {
  for (std::size_t from = 0;;) {
    const std::size_t found = text::findNoCase(head.substr(from), "<meta");
    if (found == std::string_view::npos) return false;
    const std::size_t tag = from + found;
    const std::size_t end = std::min(head.find('>', tag), head.size());
    if (text::containsNoCase(head.substr(tag, end - tag), "charset")) return true;
    from = tag + 5;
  }
}

// `bytes` without a last UTF-8 character cut short by where the bytes end.
std::string_view withoutCutCharacter(std::string_view bytes) noexcept {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) != 0x80) {
      // A lead byte: how long its character is.
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return length > back ? bytes.substr(0, bytes.size() - back) : bytes;
    }
  }
  return bytes;
}

}  // namespace

bool readsAsUtf8(std::string_view start, bool whole) noexcept {
  if (declaresCharset(start.substr(0, kDeclarationBytes))) return false;
  return text::isValidUtf8(whole ? start : withoutCutCharacter(start));
}

}  // namespace pagewick::gateway

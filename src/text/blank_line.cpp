#include "text/blank_line.h"

namespace pagewick::text {

BlankLine findBlankLine(std::string_view text, std::size_t& from) noexcept {
  constexpr auto npos = std::string_view::npos;
  if (from == 0) {
    if (text.starts_with("\n")) return {0, 1};
    if (text.starts_with("\r\n")) return {0, 2};
    if (text.empty() || text == "\r") return {npos, npos};
  }
  for (std::size_t lf = text.find('\n', from); lf != npos; lf = text.find('\n', lf + 1)) {
    std::size_t next = lf + 1;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next >= text.size()) {
      from = lf;
      return {npos, npos};
    }
    if (text[next] == '\n') return {lf + 1, next + 1};
  }
  from = text.size();
  return {npos, npos};
}

}  // namespace pagewick::text

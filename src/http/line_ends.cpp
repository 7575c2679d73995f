#include "http/line_ends.h"

namespace pagewick::http {

bool hasBareLf(std::string_view head) noexcept {
  for (std::size_t lf = head.find('\n'); lf != std::string_view::npos; lf = head.find('\n', lf + 1)) {
    if (lf == 0 || head[lf - 1] != '\r') return true;
  }
  return false;
}

std::string withCrLf(std::string_view head) {
  std::string out;
  out.reserve(head.size() + head.size() / 16 + 4);
  char previous = '\0';
  for (const char c : head) {
    if (c == '\n' && previous != '\r') out.push_back('\r');
    out.push_back(c);
    previous = c;
  }
  return out;
}

}  // namespace pagewick::http

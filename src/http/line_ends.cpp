#include "http/line_ends.h"

namespace pagewick::http {

std::size_t findHeadEnd(std::string_view bytes, std::size_t& from) noexcept {
  for (std::size_t lf = bytes.find('\n', from); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
    std::size_t next = lf + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next >= bytes.size()) {
      from = lf;
      return std::string_view::npos;
    }
    if (bytes[next] == '\n') return next + 1;
  }
  from = bytes.size();
  return std::string_view::npos;
}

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

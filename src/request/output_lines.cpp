/*
 * Copies each line out of the text in one forward scan.
 */
#include "request/output_lines.h"

namespace pagewick::request {

OutputList splitLines(std::string_view text) {
  OutputList lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      break;
    }
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    // CR is tried before LF, so "a\r\nb" gives two lines but "a\n\rb" gives "a", "" and "b".
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

}  // namespace pagewick::request

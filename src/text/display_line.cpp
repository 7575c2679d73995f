#include "text/display_line.h"

namespace pagewick::text {
namespace {

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

std::string displayLine(std::string_view line, std::size_t maxBytes) {
  std::size_t cut = line.size();
  if (cut > maxBytes) {
    cut = maxBytes;
    // Not inside a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string out;
  out.reserve(cut + 16);
  for (std::size_t i = 0; i < cut; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (isControl(c)) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut < line.size()) out += " [" + std::to_string(line.size() - cut) + " more bytes left out]";
  return out;
}

}  // namespace pagewick::text

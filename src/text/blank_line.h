#pragma once
#include <cstddef>
#include <string_view>

namespace pagewick::text {

// The empty line that ends a block of header lines (an HTTP head, a CGI answer's header
// block); its line ends, and those before it, may be CR LF or a bare LF.
struct BlankLine {
  std::size_t blockEnd;  // just past the last header line: the block without the empty line
  std::size_t after;     // just past the empty line: where what follows begins
  bool found() const noexcept { return after != std::string_view::npos; }
};

// Finds the first empty line of `text`; an empty line at the very start ends an empty
// block. While none has arrived, `from` tells where to go on once more bytes are there
// (start it at 0), so that a block arriving in pieces is scanned once.
BlankLine findBlankLine(std::string_view text, std::size_t& from) noexcept;

}  // namespace pagewick::text

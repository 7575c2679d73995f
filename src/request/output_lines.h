#pragma once
#include <deque>
#include <string>
#include <string_view>

namespace pagewick::request {

// PHP's output as lines, consumed from the front when it is turned into an answer.
using OutputList = std::deque<std::string>;

// Splits at CR LF, a lone CR or a lone LF. A line end at the very end adds no empty line;
// an empty text gives no line; LF followed by CR ends a line and then an empty one.
OutputList splitLines(std::string_view text);

}  // namespace pagewick::request

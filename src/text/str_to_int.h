#pragma once
#include <string_view>

namespace pagewick::text {

// Whole-number conversion with a fallback: leading blanks, an optional sign, then decimal
// digits or hexadecimal digits after "$", "x", "X", "0x" or "0X", and nothing after them.
// Anything else, a decimal value outside the signed 32-bit range or a hexadecimal value
// wider than 32 bits gives `fallback`.
int strToIntDef(std::string_view text, int fallback) noexcept;

}  // namespace pagewick::text

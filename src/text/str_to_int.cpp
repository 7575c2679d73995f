#include "text/str_to_int.h"

#include <cstdint>
#include <limits>

#include "text/hex_digit.h"

namespace pagewick::text {

int strToIntDef(std::string_view text, int fallback) noexcept {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return fallback;

  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (hex) {
      const int d = hexDigitValue(text[i]);
      if (d < 0) return fallback;
      value = value * 16 + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFull) return fallback;
    } else {
      if (text[i] < '0' || text[i] > '9') return fallback;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      if (value > 0x80000000ull) return fallback;
    }
  }
  if (hex) {
    // A 32-bit pattern is taken as it stands, so $FFFFFFFF is -1.
    const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return negative ? static_cast<int>(-static_cast<std::int64_t>(bits)) : bits;
  }
  if (negative) return value == 0x80000000ull ? std::numeric_limits<int>::min() : -static_cast<int>(value);
  if (value > 0x7FFFFFFFull) return fallback;
  return static_cast<int>(value);
}

}  // namespace pagewick::text

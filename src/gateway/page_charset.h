#pragma once
#include <string_view>

namespace pagewick::gateway {

// Whether a page that set no content type of its own (PHP's bare text/html) is read as
// UTF-8: when its body is UTF-8 and names no charset of its own (<meta charset=...> or a
// <meta http-equiv="Content-Type" ...> in its first 1,024 bytes). A page in Shift-JIS with its
// meta tag, or in any bytes that are not UTF-8, goes out as bare text/html, as it always did,
// and the browser reads it as its tag says. `start` is the body's first bytes; `whole`, that
// it is all of it (otherwise a character cut at its end is no fault).
bool readsAsUtf8(std::string_view start, bool whole) noexcept;

// The first bytes of a body looked at.
inline constexpr std::size_t kCharsetLookBytes = 1024 * 1024;

}  // namespace pagewick::gateway

#pragma once
#include <string>
#include <string_view>

namespace pagewick::settings {

// The message for a file that libxml2 rejected: the file, the parser's reason, the line
// number and the start of that line, so that the user can find the fault without other
// tools. `fileBytes` is the file as read; `reason` is libxml2's message (UTF-8, one line);
// `line` counts from 1, and 0 means that the parser gave none. The result is UTF-8 text.
std::string describeParseFailure(std::string_view path, std::string_view fileBytes, std::string_view reason,
                                 int line);

// The first `maxChars` characters of line `line` (counted from 1) of the file, as UTF-8
// text. Lines end at LF (or CR LF), as the parser counts them. The bytes are
// decoded as the file's declaration says when it names UTF-8 (or nothing, which means
// UTF-8) or Shift-JIS; bytes that cannot be shown become "?". A character is never cut
// in half.
std::string lineExcerpt(std::string_view fileBytes, int line, std::size_t maxChars);

}  // namespace pagewick::settings

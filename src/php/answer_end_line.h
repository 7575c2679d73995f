#pragma once
#include <string>
#include <string_view>

namespace pagewick::php {

// The line the dispatcher's fastcgi_finish_request() writes on PHP's error output, after the
// answer so far: the answer ends there. It reaches the request's reader in order after that
// answer, and it is never a line for the log, wherever else it arrives. It carries a token
// the request was given (PAGEWICK_ANSWER_END), which none of its clients can know: a page
// that logs a client's text cannot be made to cut its own answer short.
inline std::string answerEndLine(std::string_view token) {
  return "\x1B[pagewick: the answer ends here " + std::string(token) + "]";
}

// Whether `line` is such a line for any token: it arrived where no request is known (PHP's
// own error output, with the request's FastCGI error output turned off).
inline bool isAnswerEndLine(std::string_view line) {
  constexpr std::string_view kFront = "\x1B[pagewick: the answer ends here ";
  if (!line.starts_with(kFront) || !line.ends_with(']')) return false;
  const std::string_view token = line.substr(kFront.size(), line.size() - kFront.size() - 1);
  if (token.size() != 32) return false;
  for (const char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace pagewick::php

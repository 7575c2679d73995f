#pragma once
#include <string_view>

namespace pagewick::php {

// The line the dispatcher's fastcgi_finish_request() writes on PHP's error output, after the
// answer so far: the answer ends there. It reaches the request's reader in order after that
// answer, and it is never a line for the log, wherever else it arrives.
inline constexpr std::string_view kAnswerEndsLine = "\x1B[pagewick: the answer ends here]";

}  // namespace pagewick::php

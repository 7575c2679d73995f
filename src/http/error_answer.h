#pragma once
#include <string_view>

#include "http/response.h"

namespace pagewick::http {

// Error answers say in one line what went wrong. Plain text: nothing of the request is
// echoed into a page a browser would run.
inline void answerError(Response& response, int status, std::string_view text) {
  response = Response{};
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.contentText.assign(text).append("\n");
}

}  // namespace pagewick::http

#pragma once
#include <string>

#include "platform/unique_fd.h"

namespace pagewick::http {

// What a handler answers. A fresh one is status 200 with an empty text body.
struct Response {
  int status = 200;
  std::string contentType = "text/html";
  std::string contentText;
  // An open file whose whole content is the body; the server sends it and closes it.
  platform::UniqueFd contentStream;
  // The stream's size when the handler knows it already; otherwise the server asks.
  long long contentStreamSize = -1;
  std::string location;

  void redirect(std::string url) {
    status = 302;
    location = std::move(url);
  }
};

}  // namespace pagewick::http

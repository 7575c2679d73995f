#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/spool_budget.h"
#include "platform/unique_fd.h"

namespace pagewick::http {

// What a handler answers. A fresh one is status 200 with an empty text body.
struct Response {
  int status = 200;
  // The reason phrase; empty gives the usual one for the status.
  std::string reason;
  std::string contentType = "text/html";
  std::string contentText;
  // An open file whose content from `contentStreamOffset` on is the body; the server sends
  // it and closes it.
  platform::UniqueFd contentStream;
  long long contentStreamOffset = 0;
  // The body's size when the handler knows it already; otherwise the server asks.
  long long contentStreamSize = -1;
  std::string location;
  // Further header lines, in order (cookies, caching, what a page sent). The server alone
  // writes Content-Length and Connection.
  std::vector<std::pair<std::string, std::string>> headers;
  // The budgets' space the body holds (in memory, or in a spooled file) until it has gone.
  platform::SpoolBudget::Share heldMemory;
  platform::SpoolBudget::Share heldDisk;

  void redirect(std::string url) {
    status = 302;
    location = std::move(url);
  }
};

}  // namespace pagewick::http

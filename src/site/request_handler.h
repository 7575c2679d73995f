#pragma once
#include <memory>
#include <string>

#include "gateway/log.h"
#include "gateway/php_runner.h"
#include "http/client.h"
#include "http/request.h"
#include "http/request_route.h"
#include "http/response.h"
#include "platform/diagnostics.h"
#include "site/local_names.h"

namespace pagewick::site {

// Answers requests from the document root as their URL resolves (see resolveUrl): a page
// runs through PHP, a file goes out whole, a folder serves its index. The URL is looked up
// once, on the request's head, and that answer is kept to the end of the request: a file
// that appears or goes while the body arrives does not change what the request gets. A
// request for a host name that is not this machine's is refused with 403 (see LocalNames).
class RequestHandler {
 public:
  // `docRoot` is expected to end with a separator; a relative one lies below the working
  // folder. The values stay fixed while serving. A request that fails unexpectedly is told
  // to `diagnostics` as a fault.
  RequestHandler(std::string docRoot, gateway::PhpRunner& runner, gateway::Log& log,
                 platform::Diagnostics& diagnostics, LocalNames& names);

  // Where the request goes, decided from its head. Its body is wanted by a page, and by a
  // missing page (its command line is logged); a plain file's or a folder's is read and
  // dropped. Its answer raises nothing.
  std::unique_ptr<http::RequestRoute> route(const http::Request& head);

  // route(request), answered at once: for a request read whole.
  void handle(const http::Request& request, const http::Client& client, http::Response& response);

  // The log is emptied before a request when it holds more than this many lines.
  static constexpr int kLogLineLimit = 20;

 private:
  class Route;

  std::string docRoot_;
  gateway::PhpRunner& runner_;
  gateway::Log& log_;
  platform::Diagnostics& diagnostics_;
  LocalNames& names_;
};

}  // namespace pagewick::site

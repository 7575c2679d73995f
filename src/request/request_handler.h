#pragma once
#include <optional>
#include <string>

#include "http/client.h"
#include "http/request.h"
#include "http/response.h"
#include "request/log.h"
#include "request/php_runner.h"

namespace pagewick::request {

// Answers one request from the document root as its URL resolves (see resolveUrl): a page
// runs through PHP, a file goes out whole, a folder serves its index. Nothing raises out of
// it.
class RequestHandler {
 public:
  // `docRoot` is expected to end with a separator; a relative one lies below the working
  // folder. The values stay fixed while serving.
  RequestHandler(std::string docRoot, PhpRunner& runner, Log& log);

  void handle(const http::Request& request, const http::Client& client, http::Response& response) noexcept;

  // Whether the request's body is wanted, its head read: a page's is, and a missing page's
  // (its command line is logged); a plain file's or a folder's is read and dropped.
  bool wantsBody(const http::Request& head) const;

  // The log is emptied before a request when it holds more than this many lines.
  static constexpr int kLogLineLimit = 20;

 private:
  void serveFile(const http::Request& request, const std::string& path, const std::string& fileName,
                 http::Response& response);

  std::string docRoot_;
  PhpRunner& runner_;
  Log& log_;
};

}  // namespace pagewick::request

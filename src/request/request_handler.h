#pragma once
#include <optional>
#include <string>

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

  void handle(const http::Request& request, http::Response& response) noexcept;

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

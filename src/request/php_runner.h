#pragma once
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "platform/escape_key.h"
#include "request/log.h"
#include "request/output_spool.h"
#include "request/php_worker_pool.h"

namespace pagewick::request {

// Runs one page: the dispatcher on a warm php-cgi worker, with the request as CGI
// describes it and the page's values in the argument string the log shows.
class PhpRunner {
 public:
  // `phpPath`: the program in double quotes, as the log shows it; `scriptPath`: the
  // dispatcher's full path; `documentRoot`: the folder pages are served from.
  PhpRunner(std::string phpPath, std::string scriptPath, std::string documentRoot, PhpWorkerPool& pool, Log& log,
            platform::EscapeKey& escapeKey);

  // Runs the page at `filePath` for `request` and sets `response` to its answer, or to 500
  // with one line of text when it has none: Escape held (the page runs on to its end),
  // output without end, php-cgi not running or ended before it answered, the client gone.
  // Appends the command line to the log first. An unexpected failure (memory) raises; the
  // request handler answers it.
  void run(const http::Request& request, std::string_view filePath, std::string_view httpPath,
           http::Response& response);

  // Output past this many bytes is output without end: the page is cut off. Far above any
  // real page.
  void setOutputBound(unsigned long long bytes) noexcept { outputBound_ = bytes; }

 private:
  std::string phpPath_;
  std::string scriptPath_;
  std::string documentRoot_;
  PhpWorkerPool& pool_;
  Log& log_;
  platform::EscapeKey& escapeKey_;
  unsigned long long outputBound_ = OutputSpool::kDefaultMaxBytes;
};

}  // namespace pagewick::request

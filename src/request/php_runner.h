#pragma once
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "platform/escape_key.h"
#include "request/log.h"
#include "request/output_spool.h"
#include "request/php_cgi_master.h"

namespace pagewick::request {

// Runs one page: the dispatcher in a fresh php-cgi child forked by the master, with the
// request as CGI describes it and the page's values in the argument string the log shows.
class PhpRunner {
 public:
  // `phpPath`: the program in double quotes, as the log shows it; `scriptPath`: the
  // dispatcher's full path; `documentRoot`: the folder pages are served from.
  PhpRunner(std::string phpPath, std::string scriptPath, std::string documentRoot, PhpCgiMaster& master, Log& log,
            platform::EscapeKey& escapeKey);

  // Runs the page at `filePath` for `request` and sets `response` to its answer, or to 500
  // with one line of text when it has none: Escape held, output without end, php-cgi not
  // running or ended before it answered, the client gone. Appends the command line to the
  // log first. An unexpected failure (memory) raises; the request handler answers it.
  void run(const http::Request& request, std::string_view filePath, std::string_view httpPath,
           http::Response& response);

  // Output past this many bytes is output without end: the page is cut off. Far above any
  // real page; tests set a smaller one.
  void setOutputBound(unsigned long long bytes) noexcept { outputBound_ = bytes; }

 private:
  std::string phpPath_;
  std::string scriptPath_;
  std::string documentRoot_;
  PhpCgiMaster& master_;
  Log& log_;
  platform::EscapeKey& escapeKey_;
  unsigned long long outputBound_ = OutputSpool::kDefaultMaxBytes;
};

}  // namespace pagewick::request

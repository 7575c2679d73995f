#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/escape_key.h"
#include "request/log.h"
#include "request/output_spool.h"
#include "request/php_worker_pool.h"

namespace pagewick::request {

// The page a request runs, as its URL resolved.
struct PageToRun {
  std::string_view filePath;    // as the log shows it
  std::string_view scriptName;  // the page's own path in the URL
  std::string_view pathInfo;    // the rest of the request's path after it
};

// Runs one page on a warm php-cgi worker, after the dispatcher, with the request as CGI
// describes it and the page's file and method in the argument string the log shows.
class PhpRunner {
 public:
  // `phpPath`: the program in double quotes, as the log shows it; `scriptPath`: the
  // dispatcher's full path; `documentRoot`: the folder pages are served from.
  PhpRunner(std::string phpPath, std::string scriptPath, std::string documentRoot, PhpWorkerPool& pool, Log& log,
            platform::EscapeKey& escapeKey);

  // Runs `page` for `request` and sets `response` to its answer, or to 500
  // with one line of text when it has none: Escape held (the page runs on to its end),
  // output without end, php-cgi not running or ended before it answered, the client gone.
  // Appends the command line to the log first. An unexpected failure (memory) raises; the
  // request handler answers it.
  // `client` is asked where the request came from and whether it is still there.
  void run(const http::Request& request, const http::Client& client, const PageToRun& page, http::Response& response);

  // Appends the command line that would run the page at `filePath` for `request`: the log
  // shows every request for a page, one that is not there too. The values of fields that
  // name secrets are written as "[filtered]"; the page itself receives them all.
  void logCommandLine(const http::Request& request, std::string_view filePath);

  // Where Pagewick's own notices go (why PHP could not run a page); standard error unless
  // set. The log holds command lines and PHP's error output only.
  void setNoticeSink(std::function<void(std::string_view)> onNotice) { onNotice_ = std::move(onNotice); }

  // Output past this many bytes is output without end: the page is cut off. Far above any
  // real page.
  void setOutputBound(unsigned long long bytes) noexcept { outputBound_ = bytes; }

 private:
  void notice(const std::string& message) const;

  std::function<void(std::string_view)> onNotice_;
  std::string phpPath_;
  std::string scriptPath_;
  std::string documentRoot_;
  PhpWorkerPool& pool_;
  Log& log_;
  platform::EscapeKey& escapeKey_;
  unsigned long long outputBound_ = OutputSpool::kDefaultMaxBytes;
};

}  // namespace pagewick::request

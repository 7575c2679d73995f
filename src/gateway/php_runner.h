#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/diagnostics.h"
#include "platform/escape_key.h"
#include "platform/tree_watch.h"
#include "fastcgi/fastcgi_client.h"
#include "gateway/log.h"
#include "gateway/output_spool.h"
#include "gateway/user_ini_folders.h"
#include "php/php_worker_pool.h"

namespace pagewick::gateway {

class PageOutput;

// The page a request runs, as its URL resolved.
struct PageToRun {
  std::string_view filePath;    // as the log shows it
  std::string_view scriptName;  // the page's own path in the URL
  std::string_view pathInfo;    // the rest of the request's path after it
  // The developer at this machine's browser (see RequestHandler): only they see a failed
  // page's detail or start a debugger.
  bool fromTheDeveloper = false;
};

// Runs one page on a warm php-cgi worker, after the dispatcher, with the request as CGI
// describes it and the page's file and method in the argument string the log shows.
class PhpRunner {
 public:
  // `phpPath`: the program in double quotes, as the log shows it; `scriptPath`: the
  // dispatcher's full path; `documentRoot`: the folder pages are served from. Why PHP could
  // not run a page goes to `diagnostics` as a notice: the log holds command lines and PHP's
  // error output only.
  PhpRunner(std::string phpPath, std::string scriptPath, std::string documentRoot, php::PhpWorkerPool& pool, Log& log,
            platform::EscapeKey& escapeKey, platform::Diagnostics& diagnostics);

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

  // Output past this many bytes is output without end: the page is cut off. Far above any
  // real page.
  void setOutputBound(unsigned long long bytes) noexcept { outputBound_ = bytes; }

  // Edits below the document root: a worker whose opcache has not heard of the latest is
  // told which files changed before the page (see php::PhpWorkerPool::Options::editsTold).
  // None, or once the tree can no longer be watched whole, workers look at every file on
  // every request by themselves. Set before the first request.
  void watchEdits(std::shared_ptr<platform::TreeWatch> edits) noexcept { edits_ = std::move(edits); }

 private:
  // A connection to a free worker, one with a debugger when the developer's `request` asks
  // for one; false, with `response` set to 503 or 500, when there is none.
  bool connectOrAnswer(php::PhpWorkerPool::Connection& connection, const http::Request& request,
                       const http::Client& client, const PageToRun& page, http::Response& response);
  // Sets `response` from how the page's run ended, and gives its worker back accordingly.
  void answerFrom(fastcgi::FastCgiResult& result, php::PhpWorkerPool::Connection& connection, PageOutput& output,
                  const std::string& host, http::Response& response);

  std::string phpPath_;
  std::string scriptPath_;
  std::string documentRoot_;
  php::PhpWorkerPool& pool_;
  // What a page is told of edits, and how far that goes, for its worker to be marked told.
  struct EditsForPage {
    std::uint64_t upTo = 0;
    std::string edited;
    bool relinked = false;
    std::optional<std::uint64_t> watched;  // the tree watch's count, while the tree is watched
  };
  EditsForPage editsFor(const php::PhpWorkerPool::Connection& connection);
  std::string resolvedWithinRoot(const std::string& file) const;

  std::shared_ptr<platform::TreeWatch> edits_;
  std::unique_ptr<UserIniFolders> userIni_;
  std::string canonicalRoot_;  // the document root with its links resolved
  std::atomic<bool> editsFollowed_{true};  // false once the tree could not be watched whole
  Log& log_;
  platform::EscapeKey& escapeKey_;
  platform::Diagnostics& diagnostics_;
  unsigned long long outputBound_ = OutputSpool::kDefaultMaxBytes;
};

}  // namespace pagewick::gateway

#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "http/http_server.h"
#include "gateway/log.h"
#include "gateway/php_runner.h"
#include "php/php_worker_pool.h"
#include "platform/diagnostics.h"
#include "platform/escape_key.h"
#include "platform/tree_watch.h"
#include "site/request_handler.h"

namespace pagewick::site {

// One served document root, wired once: the PHP worker pool, the page runner, the request
// handler and the HTTP server in front of them. The desktop program builds it from its
// settings; the integration tests build it the same way.
class Site {
 public:
  struct Config {
    std::string phpCommand;    // php-cgi as the settings write it, in double quotes: the log shows it
    std::string phpProgram;    // the program itself
    std::string documentRoot;  // a relative one lies below the working folder
    std::string dispatcher;    // the dispatcher script's full path
    // Names listed there are this machine's, besides localhost and its own name (see
    // LocalNames); a request for any other name is refused.
    std::string hostsFile = "/etc/hosts";
    // Past this many folders below the root, edits are not followed and opcache looks at
    // every file's time on every request instead (see platform::TreeWatch).
    std::size_t maxWatchedFolders = platform::TreeWatch::kMaxFolders;
    // Given the line each request gets (see requestLine), from the connection's thread;
    // may be unset.
    std::function<void(const std::string&)> requestLines;
    // The pool's sizes and bounds; its program, callbacks and diagnostics are the site's.
    php::PhpWorkerPool::Options pool;
    http::ReadLimits limits;
    http::ServerOptions server;
  };

  // What Pagewick says about itself (PHP could not be started, was started again, a request
  // given up) goes to `diagnostics`, standard error when unset; the log holds the command
  // lines and PHP's error output. Both are called from request threads and the pool's.
  Site(Config config, std::shared_ptr<gateway::Log> log, std::shared_ptr<platform::EscapeKey> escapeKey,
       std::shared_ptr<platform::Diagnostics> diagnostics = {});
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Listens on `port` (0 takes a free one). Throws http::ListenError, and then nothing of
  // PHP stays behind.
  void start(int port);
  // Stops listening, waits at most `wait` for requests still running, and ends PHP. False
  // when some still run (a page that has not ended yet).
  bool stop(std::chrono::milliseconds wait = http::HttpServer::kStopWait);

  unsigned short port() const noexcept { return server_.port(); }
  http::HttpServer& server() noexcept { return server_; }
  php::PhpWorkerPool& pool() noexcept;
  gateway::PhpRunner& runner() noexcept;
  RequestHandler& handler() noexcept;

 private:
  // What a request uses. The server's connection threads share it, so a request that
  // outlives stop() keeps it alive by itself.
  struct Parts;

  std::shared_ptr<Parts> parts_;
  http::HttpServer server_;
};

}  // namespace pagewick::site

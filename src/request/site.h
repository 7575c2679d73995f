#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/http_server.h"
#include "platform/escape_key.h"
#include "request/log.h"
#include "request/php_runner.h"
#include "request/php_worker_pool.h"
#include "request/request_handler.h"

namespace pagewick::request {

// One served document root, wired once: the PHP worker pool, the page runner, the request
// handler and the HTTP server in front of them. The desktop program builds it from its
// settings; the integration tests build it the same way.
class Site {
 public:
  // Pagewick's own notices (PHP could not be started, was started again), apart from the
  // log, which holds the command lines and PHP's error output. Called from request threads
  // and the pool's threads.
  using Notices = std::function<void(std::string_view message)>;

  struct Config {
    std::string phpCommand;    // php-cgi as the settings write it, in double quotes: the log shows it
    std::string phpProgram;    // the program itself
    std::string documentRoot;  // a relative one lies below the working folder
    std::string dispatcher;    // the dispatcher script's full path
    // The pool's sizes and bounds; its program and callbacks are the site's.
    PhpWorkerPool::Options pool;
    http::ReadLimits limits;
    http::ServerOptions server;
  };

  // `notices` unset: standard error.
  Site(Config config, std::shared_ptr<Log> log, std::shared_ptr<platform::EscapeKey> escapeKey, Notices notices = {});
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
  PhpWorkerPool& pool() noexcept;
  PhpRunner& runner() noexcept;
  RequestHandler& handler() noexcept;

 private:
  // What a request uses. The server's connection threads share it, so a request that
  // outlives stop() keeps it alive by itself.
  struct Parts;

  std::shared_ptr<Parts> parts_;
  http::HttpServer server_;
};

}  // namespace pagewick::request

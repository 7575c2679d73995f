#include "request/site.h"

#include <iostream>

namespace pagewick::request {

struct Site::Parts {
  Parts(const Config& config, std::shared_ptr<Log> l, std::shared_ptr<platform::EscapeKey> e, const Notices& notices)
      : log(std::move(l)),
        escapeKey(std::move(e)),
        pool(poolOptions(config, log, notices)),
        runner(config.phpCommand, config.dispatcher, config.documentRoot, pool, *log, *escapeKey),
        handler(config.documentRoot, runner, *log) {
    runner.setNoticeSink(notices);
  }

  static PhpWorkerPool::Options poolOptions(const Config& config, const std::shared_ptr<Log>& log,
                                            const Notices& notices) {
    PhpWorkerPool::Options options = config.pool;
    options.phpCgi = config.phpProgram;
    options.prependFile = config.dispatcher;
    // What php-cgi itself says on its standard error belongs to the log the user reads;
    // its starts and failures are Pagewick's own notices.
    options.onStderrLine = [log](std::string_view line) { log->append(std::string(line)); };
    options.onNotice = notices;
    return options;
  }

  std::shared_ptr<Log> log;
  std::shared_ptr<platform::EscapeKey> escapeKey;
  PhpWorkerPool pool;
  PhpRunner runner;
  RequestHandler handler;
};

namespace {

Site::Notices orStandardError(Site::Notices notices) {
  if (notices) return notices;
  return [](std::string_view message) { std::cerr << message << std::endl; };
}

// Only what the handler wants of a body is stored; the server's threads hold `parts` alive.
template <typename Parts>
http::ServerOptions withBodyFilter(http::ServerOptions options, std::shared_ptr<Parts> parts) {
  options.wantsBody = [parts = std::move(parts)](const http::Request& head) { return parts->handler.wantsBody(head); };
  return options;
}

}  // namespace

Site::Site(Config config, std::shared_ptr<Log> log, std::shared_ptr<platform::EscapeKey> escapeKey, Notices notices)
    : parts_(std::make_shared<Parts>(config, std::move(log), std::move(escapeKey), orStandardError(std::move(notices)))),
      server_([parts = parts_](const http::Request& request, const http::Client& client,
                               http::Response& response) { parts->handler.handle(request, client, response); },
              config.limits, withBodyFilter(config.server, parts_)) {}

Site::~Site() { stop(); }

void Site::start(int port) {
  try {
    server_.start(port);
  } catch (const http::ListenError&) {
    // Nothing of PHP may stay behind a server that never ran.
    parts_->pool.stop();
    throw;
  }
}

bool Site::stop(std::chrono::milliseconds wait) {
  server_.stop(wait);
  // PHP ends with the server, whether or not a request thread still holds what it uses:
  // no php-cgi may outlive the program.
  parts_->pool.stop();
  return server_.connectionCount() == 0;
}

PhpWorkerPool& Site::pool() noexcept { return parts_->pool; }
PhpRunner& Site::runner() noexcept { return parts_->runner; }
RequestHandler& Site::handler() noexcept { return parts_->handler; }

}  // namespace pagewick::request

#include "site/site.h"

#include "site/request_line.h"

namespace pagewick::site {

struct Site::Parts {
  Parts(const Config& config, std::shared_ptr<gateway::Log> l, std::shared_ptr<platform::EscapeKey> e,
        std::shared_ptr<platform::Diagnostics> d)
      : log(std::move(l)),
        escapeKey(std::move(e)),
        diagnostics(d ? std::move(d) : platform::standardErrorDiagnostics()),
        edits(editsBelow(config.documentRoot, config.maxWatchedFolders)),
        pool(poolOptions(config, log, diagnostics, edits != nullptr)),
        runner(config.phpCommand, config.dispatcher, config.documentRoot, pool, *log, *escapeKey, *diagnostics),
        names(config.hostsFile),
        handler(config.documentRoot, runner, *log, *diagnostics, names) {
    runner.watchEdits(edits);
  }

  // Edits below the root, or none when the tree cannot be watched whole: then workers look
  // at every file's time on every request by themselves.
  static std::shared_ptr<platform::TreeWatch> editsBelow(const std::string& documentRoot, std::size_t maxFolders) {
    auto watch = std::make_shared<platform::TreeWatch>(documentRoot, maxFolders);
    return watch->active() ? watch : nullptr;
  }

  static php::PhpWorkerPool::Options poolOptions(const Config& config, const std::shared_ptr<gateway::Log>& log,
                                                 const std::shared_ptr<platform::Diagnostics>& diagnostics,
                                                 bool editsTold) {
    php::PhpWorkerPool::Options options = config.pool;
    options.editsTold = editsTold;
    options.phpCgi = config.phpProgram;
    options.prependFile = config.dispatcher;
    options.documentRoot = config.documentRoot;
    // What php-cgi itself says on its standard error belongs to the log the user reads;
    // its starts and failures are Pagewick's own.
    options.onStderrLine = [log](std::string_view line) { log->append(std::string(line)); };
    options.diagnostics = diagnostics;
    return options;
  }

  std::shared_ptr<gateway::Log> log;
  std::shared_ptr<platform::EscapeKey> escapeKey;
  std::shared_ptr<platform::Diagnostics> diagnostics;
  std::shared_ptr<platform::TreeWatch> edits;
  php::PhpWorkerPool pool;
  gateway::PhpRunner runner;
  LocalNames names;
  RequestHandler handler;
};

namespace {

http::ServerOptions serverOptions(const Site::Config& config, std::shared_ptr<platform::Diagnostics> diagnostics) {
  http::ServerOptions options = config.server;
  options.diagnostics = std::move(diagnostics);
  if (config.requestLines)
    options.onAnswered = [lines = config.requestLines](const http::AnsweredRequest& answered) {
      lines(requestLine(answered));
    };
  return options;
}

}  // namespace

Site::Site(Config config, std::shared_ptr<gateway::Log> log, std::shared_ptr<platform::EscapeKey> escapeKey,
           std::shared_ptr<platform::Diagnostics> diagnostics)
    : parts_(std::make_shared<Parts>(config, std::move(log), std::move(escapeKey), std::move(diagnostics))),
      // The server's threads hold `parts` alive while a request uses it.
      server_([parts = parts_](const http::Request& head) { return parts->handler.route(head); }, config.limits,
              serverOptions(config, parts_->diagnostics)) {}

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

php::PhpWorkerPool& Site::pool() noexcept { return parts_->pool; }
gateway::PhpRunner& Site::runner() noexcept { return parts_->runner; }
RequestHandler& Site::handler() noexcept { return parts_->handler; }

}  // namespace pagewick::site

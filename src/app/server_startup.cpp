#include "app/server_startup.h"

#include <iostream>

#include "app/startup_checks.h"
#include "text/str_to_int.h"

namespace pagewick::app {

struct ServerStartup::RequestServices {
  RequestServices(const settings::Settings& settings, const ServedPaths& paths, const std::string& exeFolder,
                  std::shared_ptr<request::Log> l, std::shared_ptr<platform::EscapeKey> e, const Notices& notices)
      : log(std::move(l)),
        escapeKey(std::move(e)),
        pool(poolOptions(paths, log, notices)),
        runner(settings.phpPath, exeFolder + "call.php", paths.documentRoot, pool, *log, *escapeKey),
        handler(paths.documentRoot, runner, *log) {
    runner.setNoticeSink(notices);
  }

  static request::PhpWorkerPool::Options poolOptions(const ServedPaths& paths,
                                                     const std::shared_ptr<request::Log>& log, const Notices& notices) {
    request::PhpWorkerPool::Options options;
    options.phpCgi = paths.phpProgram;
    // What php-cgi itself says on its standard error belongs to the log the user reads;
    // its starts and failures are Pagewick's own notices.
    options.onStderrLine = [log](std::string_view line) { log->append(std::string(line)); };
    options.onNotice = notices;
    return options;
  }

  std::shared_ptr<request::Log> log;
  std::shared_ptr<platform::EscapeKey> escapeKey;
  request::PhpWorkerPool pool;
  request::PhpRunner runner;
  request::RequestHandler handler;
};

ServerStartup::ServerStartup(std::shared_ptr<request::Log> log, std::shared_ptr<platform::EscapeKey> escapeKey,
                             std::string exeFolder, Notices notices)
    : log_(std::move(log)), escapeKey_(std::move(escapeKey)), exeFolder_(std::move(exeFolder)),
      notices_(std::move(notices)) {
  if (!notices_) notices_ = [](std::string_view message) { std::cerr << message << std::endl; };
}

ServerStartup::~ServerStartup() { stop(); }

void ServerStartup::start() {
  settings::loadSettings(settings_, document_, exeFolder_);
  port_ = text::strToIntDef(settings_.portText, kDefaultPort);
  paths_ = servedPaths(settings_);
  problems_ = checkSettings(settings_, paths_, port_, kDefaultPort);

  services_ = std::make_shared<RequestServices>(settings_, paths_, exeFolder_, log_, escapeKey_, notices_);
  server_ = std::make_unique<http::HttpServer>(
      [services = services_](const http::Request& request, http::Response& response) {
        services->handler.handle(request, response);
      });
  try {
    server_->start(port_);
  } catch (...) {
    // Nothing of PHP may stay behind a server that never ran.
    services_->pool.stop();
    throw;
  }
}

std::string ServerStartup::servingLine() const {
  return "Pagewick serves " + paths_.documentRoot + " at http://localhost:" +
         std::to_string(server_ ? server_->port() : port_) + "/ with PHP " + paths_.phpProgram;
}

bool ServerStartup::stop() {
  if (!server_) return true;
  server_->stop(http::HttpServer::kStopWait);
  // PHP ends with the server, whether or not a request thread still holds what it uses:
  // no php-cgi may outlive the program.
  if (services_) services_->pool.stop();
  return server_->connectionCount() == 0;
}

}  // namespace pagewick::app

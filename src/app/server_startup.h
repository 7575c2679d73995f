#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup_checks.h"
#include "http/http_server.h"
#include "platform/diagnostics.h"
#include "platform/escape_key.h"
#include "gateway/log.h"
#include "site/site.h"
#include "settings/settings_loader.h"
#include "settings/xml_document.h"

namespace pagewick::app {

// What the main window's creation sets up: the settings, then the server on the configured
// port. Each step runs only when the one before it succeeded; a failing one raises, and the
// values set until then stay set.
class ServerStartup {
 public:
  // What Pagewick says about itself (PHP could not be started, was started again) goes to
  // `diagnostics`, standard error when unset, and never to the log, which holds the command
  // lines and PHP's error output. Called from request threads and the PHP pool's threads.
  ServerStartup(std::shared_ptr<gateway::Log> log, std::shared_ptr<platform::EscapeKey> escapeKey,
                std::string exeFolder, std::shared_ptr<platform::Diagnostics> diagnostics = {});
  ~ServerStartup();

  // Where the line each request gets goes (standard output), from request threads. Set
  // before start().
  void setRequestLines(std::function<void(const std::string&)> lines) { requestLines_ = std::move(lines); }

  // Loads or creates "settings.xml", converts the port (8099 when it is no number) and
  // starts listening.
  void start();

  // Stops listening and waits at most 5000 ms for requests still running. False when some
  // still run (a page that has not ended yet).
  bool stop();

  const settings::Settings& settings() const noexcept { return settings_; }
  // What the settings' check found wrong, one line each; the server runs all the same.
  const std::vector<std::string>& problems() const noexcept { return problems_; }
  // One line saying what is served: the document root, the address and the PHP in use, and
  // that pages run as root when they do.
  std::string servingLine() const;
  int port() const noexcept { return port_; }
  http::HttpServer& server() noexcept { return site_->server(); }

  static constexpr int kDefaultPort = 8099;

 private:
  std::shared_ptr<gateway::Log> log_;
  std::shared_ptr<platform::EscapeKey> escapeKey_;
  std::string exeFolder_;
  std::shared_ptr<platform::Diagnostics> diagnostics_;
  std::function<void(const std::string&)> requestLines_;
  settings::Settings settings_;
  settings::XmlDocument document_;
  int port_ = 0;
  ServedPaths paths_;
  std::vector<std::string> problems_;
  std::unique_ptr<site::Site> site_;
};

}  // namespace pagewick::app

#include "app/server_startup.h"

#include <unistd.h>

#include "app/startup_checks.h"
#include "text/str_to_int.h"

namespace pagewick::app {

ServerStartup::ServerStartup(std::shared_ptr<gateway::Log> log, std::shared_ptr<platform::EscapeKey> escapeKey,
                             std::string exeFolder, std::shared_ptr<platform::Diagnostics> diagnostics)
    : log_(std::move(log)), escapeKey_(std::move(escapeKey)), exeFolder_(std::move(exeFolder)),
      diagnostics_(std::move(diagnostics)) {}

ServerStartup::~ServerStartup() { stop(); }

void ServerStartup::start() {
  settings::loadSettings(settings_, document_, exeFolder_);
  port_ = text::strToIntDef(settings_.portText, kDefaultPort);
  paths_ = servedPaths(settings_);
  problems_ = checkSettings(settings_, paths_, port_, kDefaultPort);

  site::Site::Config config;
  config.phpCommand = settings_.phpPath;
  config.phpProgram = paths_.phpProgram;
  config.documentRoot = paths_.documentRoot;
  config.dispatcher = exeFolder_ + "call.php";
  config.requestLines = requestLines_;
  site_ = std::make_unique<site::Site>(std::move(config), log_, escapeKey_, diagnostics_);
  site_->start(port_);
}

std::string ServerStartup::servingLine() const {
  std::string line = "Pagewick serves " + paths_.documentRoot + " at http://localhost:" +
                     std::to_string(site_ ? site_->port() : port_) + "/ with PHP " + paths_.phpProgram;
  // Said where it is seen at once: whatever a page does, it may do to the whole machine.
  if (::geteuid() == 0) line += "; pages run as root";
  return line;
}

bool ServerStartup::stop() { return !site_ || site_->stop(); }

}  // namespace pagewick::app

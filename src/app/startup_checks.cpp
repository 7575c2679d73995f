#include "app/startup_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/port_holder.h"
#include "site/path_mapping.h"
#include "gateway/php_command.h"
#include "text/str_to_int.h"

namespace pagewick::app {
namespace {

bool isRunnableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ServedPaths servedPaths(const settings::Settings& settings) {
  return {site::absoluteFolder(gateway::programOf(settings.phpPath)), site::documentFolder(settings.docRoot)};
}

std::vector<std::string> checkSettings(const settings::Settings& settings, const ServedPaths& paths, int port,
                                       int defaultPort) {
  std::vector<std::string> problems;
  const std::string& program = paths.phpProgram;
  if (!isRunnableFile(program)) {
    std::string line = "PHP cannot run: there is no runnable php-cgi at \"" + program + "\"";
    const std::string folder = program.substr(0, program.size() - std::string_view("php-cgi").size());
    if (!folder.empty() && !folder.ends_with('/')) line += " (the PHP folder in settings.xml must end with \"/\")";
    problems.push_back(line + ". Every PHP page will answer 500.");
  }
  const std::string& root = paths.documentRoot;
  if (!isFolder(root)) {
    problems.push_back("The document root \"" + root + "\" is no folder. Every request will fail.");
  }
  if (port == defaultPort && text::strToIntDef(settings.portText, defaultPort + 1) != defaultPort) {
    problems.push_back("The port \"" + settings.portText + "\" in settings.xml is no number; serving on port " +
                       std::to_string(defaultPort) + " instead.");
  }
  return problems;
}

std::string portTakenAdvice(int port, std::string_view where) {
  const std::string holder = platform::portHolder(port);
  const std::string another = "another port can be set in " + std::string(where) + ".";
  if (holder.empty()) return "Port " + std::to_string(port) + " is in use; " + another;
  return "Port " + std::to_string(port) + " is used by " + holder + "; " + another;
}

}  // namespace pagewick::app

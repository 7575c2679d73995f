#include "platform/process_spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace pagewick::platform {
namespace {

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw PipeError(std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::string> cleanEnvironment(const std::vector<std::string>& add) {
  auto kept = [](std::string_view name) {
    return name == "PATH" || name == "LANG" || name.starts_with("LC_") || name == "TZ" || name == "TMPDIR" ||
           name == "HOME" || name == "USER" || name == "PHPRC" || name == "PHP_INI_SCAN_DIR";
  };
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view current(*entry);
    const bool replaced =
        std::any_of(add.begin(), add.end(), [&](const std::string& r) { return nameOf(r) == nameOf(current); });
    if (kept(nameOf(current)) && !replaced) result.emplace_back(current);
  }
  result.insert(result.end(), add.begin(), add.end());
  return result;
}

}  // namespace pagewick::platform

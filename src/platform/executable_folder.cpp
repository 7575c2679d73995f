#include "platform/executable_folder.h"

#include <filesystem>
#include <system_error>

namespace pagewick::platform {

std::string executablePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "Cannot find the program's own folder");
  return exe.string();
}

std::string executableFolder() {
  const std::string path = executablePath();
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace pagewick::platform

#include "platform/executable_folder.h"

#include <filesystem>
#include <system_error>

namespace pagewick::platform {

std::string executableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "Cannot find the program's own folder");
  std::string path = exe.string();
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace pagewick::platform

#include "platform/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace pagewick::platform {
namespace {

std::filesystem::path baseFolder() {
  // The runtime folder is the user's alone and emptied at logout, the right home for
  // sockets; a bare session (a service, su) may lack it.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime, ec)) return runtime;
  }
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

}  // namespace

PrivateFolder::PrivateFolder(const std::string& prefix) {
  std::string pattern = (baseFolder() / (prefix + "-XXXXXX")).string();
  // mkdtemp creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot create a folder like " + pattern);
  path_ = pattern;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pagewick::platform

#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// `folder` made when missing (mode 0700), and then this user's own with no access for
// others; false when it cannot be so.
bool ownPrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

std::filesystem::path privateCacheFolder(const std::string& name) {
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    return {};
  }
  // The cache folder itself may be shared with other programs: it is made private only
  // when it is new; what is ours below it always is.
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  std::filesystem::path folder = cache;
  const std::filesystem::path relative(name);
  for (const auto& piece : relative) {
    folder /= piece;
    if (!ownPrivateFolder(folder)) return {};
  }
  return folder;
}

}  // namespace pagewick::platform

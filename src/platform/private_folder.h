#pragma once
#include <filesystem>
#include <string>

namespace pagewick::platform {

// A new folder that only this user can enter (mode 0700), under $XDG_RUNTIME_DIR when set
// and usable, else the system's temporary folder; removed with all it holds when dropped.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::string& prefix);  // throws std::system_error
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pagewick::platform

namespace pagewick::platform {

// `name` below this user's cache folder ($XDG_CACHE_HOME, else ~/.cache), made when missing
// and kept across runs, that only this user can enter (mode 0700, the folder and the one
// that holds it owned by this user). Empty when there is none such: no home, a folder of
// another user's, or one others may enter that cannot be made private.
std::filesystem::path privateCacheFolder(const std::string& name);

}  // namespace pagewick::platform

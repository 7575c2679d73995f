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

#pragma once
// Whether a folder from the document root down to a page's holds a .user.ini: only then does
// the dispatcher look for one's auto_prepend_file, which it runs after itself. What each
// folder holds is remembered until anything below the root changes (the tree watch's count
// of changes), so that a page costs no look at the disk.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pagewick::gateway {

class UserIniFolders {
 public:
  // `documentRoot` without a final "/".
  explicit UserIniFolders(std::string documentRoot) : documentRoot_(std::move(documentRoot)) {}
  UserIniFolders(const UserIniFolders&) = delete;
  UserIniFolders& operator=(const UserIniFolders&) = delete;

  // Whether one of the folders from the root down to `pageFile`'s holds a .user.ini.
  // `changes` is the tree watch's count when the tree is watched; otherwise nothing is
  // remembered and the disk is asked each time.
  bool anyFor(std::string_view pageFile, std::optional<std::uint64_t> changes);

  static constexpr std::string_view kFileName = ".user.ini";

 private:
  bool holds(const std::string& folder, bool remember);

  const std::string documentRoot_;
  std::mutex mutex_;
  std::unordered_map<std::string, bool> folders_;
  std::uint64_t changesSeen_ = 0;
};

}  // namespace pagewick::gateway

#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "platform/unique_fd.h"

namespace pagewick::platform {

// Tells whether anything below a folder has changed: a count that grows with every change
// the kernel reports in the folder or any folder below it (inotify; folders made later are
// watched as they come). The kernel queues a change while the writer's call is still under
// way, and the count reads that queue at each asking, without waiting, so a change made just
// before an asking is always counted by it.
class TreeWatch {
 public:
  // Folders watched at most; a tree with more is not watched at all (see active()).
  static constexpr std::size_t kMaxFolders = 20000;

  // Never throws. Inactive when the tree cannot be watched whole (no such folder, too many
  // folders, the system's bound on watches reached).
  explicit TreeWatch(const std::filesystem::path& root, std::size_t maxFolders = kMaxFolders);
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Whether changes are counted. Once a tree can no longer be watched whole (a folder made
  // later could not be added), it stays inactive, and every asking counts as a change.
  bool active() const;
  // The count of changes seen so far.
  std::uint64_t changes();

 private:
  // Watches `folder` and every folder below it; false when one could not be.
  bool watchTree(const std::filesystem::path& folder);
  void readEvents();

  mutable std::mutex mutex_;
  const std::filesystem::path root_;
  UniqueFd inotify_;
  std::unordered_map<int, std::filesystem::path> folders_;  // by watch descriptor
  std::size_t maxFolders_;
  std::uint64_t changes_ = 0;
  bool active_ = false;
};

}  // namespace pagewick::platform

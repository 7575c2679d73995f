#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"

namespace pagewick::platform {

// What has changed below a folder (inotify; folders made later, and folders reached through
// links made later, are watched as they come). Every change the kernel reports counts, and
// the most recent are kept with their paths, so that a cache of the files can drop exactly
// what changed. The kernel queues a change while the writer's call is still under way, and
// each asking reads that queue without waiting, so a change made just before an asking is
// always seen by it.
class TreeWatch {
 public:
  // Folders watched at most; a tree with more is not watched at all (see active()).
  static constexpr std::size_t kMaxFolders = 20000;
  // Changes kept with their paths; an asking for older ones learns that they are not known.
  static constexpr std::size_t kKeptChanges = 1024;

  // One change, numbered in the order it came.
  struct Change {
    std::uint64_t number = 0;
    std::filesystem::path path;
    // A folder was moved or removed, or a link to one made, moved or pointed elsewhere:
    // what lies below the path may be other files now, and paths through it may lead
    // elsewhere. (A folder made empty holds nothing that was known before.)
    bool folder = false;
    bool operator==(const Change&) const = default;
  };

  // Never throws. Inactive when the tree cannot be watched whole (no such folder, too many
  // folders, the system's bound on watches reached).
  explicit TreeWatch(const std::filesystem::path& root, std::size_t maxFolders = kMaxFolders);
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Whether changes are followed. Once a tree can no longer be watched whole (a folder made
  // later could not be added), it stays inactive, and every asking counts as a change.
  bool active();
  // The number of the last change seen so far; 0 before the first.
  std::uint64_t changes();
  // The changes numbered after `since`, oldest first, one per path (the latest); nothing
  // when some of them are no longer kept, or the tree is no longer watched whole.
  std::optional<std::vector<Change>> changesSince(std::uint64_t since);
  // Whether a folder or a link changed within `window` before now.
  bool foldersChangedWithin(std::chrono::milliseconds window);

  // All three at one asking, as a page needs them: one look at the kernel's queue.
  struct State {
    bool active = false;
    std::uint64_t changes = 0;
    bool foldersChangedRecently = false;  // within the window asked
  };
  State state(std::chrono::milliseconds window);

 private:
  using Clock = std::chrono::steady_clock;
  // Watches `folder` and every folder below it; false when one could not be.
  bool watchTree(const std::filesystem::path& folder);
  void readEvents();
  void record(std::filesystem::path path, bool folder);

  std::mutex mutex_;
  const std::filesystem::path root_;
  UniqueFd inotify_;
  std::unordered_map<int, std::filesystem::path> folders_;  // by watch descriptor
  std::size_t maxFolders_;
  std::uint64_t changes_ = 0;
  std::deque<Change> kept_;  // the most recent, oldest first
  // Changes up to this number may be missing from kept_ (dropped, or lost by the kernel).
  std::uint64_t forgottenUpTo_ = 0;
  std::optional<Clock::time_point> lastFolderChange_;
  bool active_ = false;
};

}  // namespace pagewick::platform

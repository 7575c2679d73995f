#include "platform/tree_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

namespace pagewick::platform {
namespace {

// Whatever makes a file's content, name or presence differ. IN_ATTRIB covers a file's time
// set back by a tool (touch -d, a restore).
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isLinkToFolder(const std::filesystem::path& path) {
  struct stat link {};
  struct stat target {};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0 &&
         S_ISDIR(target.st_mode);
}

}  // namespace

TreeWatch::TreeWatch(const std::filesystem::path& root, std::size_t maxFolders)
    : root_(root), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), maxFolders_(maxFolders) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  active_ = inotify_ && std::filesystem::is_directory(root_, ec) && watchTree(root_);
}

bool TreeWatch::active() {
  std::lock_guard lock(mutex_);
  if (active_) readEvents();
  return active_;
}

std::uint64_t TreeWatch::changes() {
  std::lock_guard lock(mutex_);
  if (!active_) return ++changes_;
  readEvents();
  if (!active_) return ++changes_;
  return changes_;
}

std::optional<std::vector<TreeWatch::Change>> TreeWatch::changesSince(std::uint64_t since) {
  std::lock_guard lock(mutex_);
  if (active_) readEvents();
  if (!active_) return std::nullopt;
  if (since >= changes_) return std::vector<Change>{};
  if (since < forgottenUpTo_) return std::nullopt;
  std::vector<Change> found;
  std::set<std::filesystem::path> seen;
  // Newest first, so that a path changed twice is told once, as it is now.
  for (auto it = kept_.rbegin(); it != kept_.rend() && it->number > since; ++it) {
    if (seen.insert(it->path).second) {
      found.push_back(*it);
    } else if (it->folder) {
      for (auto& change : found)
        if (change.path == it->path) change.folder = true;
    }
  }
  return std::vector<Change>(found.rbegin(), found.rend());
}

bool TreeWatch::foldersChangedWithin(std::chrono::milliseconds window) {
  std::lock_guard lock(mutex_);
  if (active_) readEvents();
  return lastFolderChange_ && Clock::now() - *lastFolderChange_ < window;
}

TreeWatch::State TreeWatch::state(std::chrono::milliseconds window) {
  std::lock_guard lock(mutex_);
  if (active_) readEvents();
  if (!active_) return {false, ++changes_, true};
  return {true, changes_, lastFolderChange_ && Clock::now() - *lastFolderChange_ < window};
}

bool TreeWatch::watchTree(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto add = [this](const std::filesystem::path& path) {
    if (folders_.size() >= maxFolders_) return false;
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kFolderEvents);
    if (wd < 0) return errno == ENOENT || errno == ENOTDIR;  // gone meanwhile: nothing to watch
    folders_[wd] = path;
    return true;
  };
  if (!add(folder)) return false;
  // Links to folders are followed: pages reached through them are served as the root's own.
  // A loop of links runs into the bound.
  // A folder gone meanwhile (made and at once renamed, as a release moved into place) is
  // nothing to watch: its new name comes as an event of its own.
  const auto gone = [](const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
  };
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::follow_directory_symlink |
                  std::filesystem::directory_options::skip_permission_denied,
      ec);
  if (ec) return gone(ec);
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      if (!gone(ec)) return false;
      ec.clear();
      continue;
    }
    if (it->is_directory(ec) && !add(it->path())) return false;
  }
  return true;
}

void TreeWatch::record(std::filesystem::path path, bool folder) {
  ++changes_;
  if (folder) lastFolderChange_ = Clock::now();
  // A file written piece by piece reports each piece: one change, the latest.
  if (!kept_.empty() && kept_.back().path == path) {
    kept_.back().number = changes_;
    kept_.back().folder = kept_.back().folder || folder;
    return;
  }
  kept_.push_back(Change{changes_, std::move(path), folder});
  if (kept_.size() > kKeptChanges) {
    forgottenUpTo_ = kept_.front().number;
    kept_.pop_front();
  }
}

void TreeWatch::readEvents() {
  alignas(inotify_event) char buffer[16384];
  while (true) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost, folders made among them too: the tree is watched anew, and
        // what was kept no longer tells everything since.
        forgottenUpTo_ = ++changes_;
        kept_.clear();
        if (!watchTree(root_)) active_ = false;
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (event->mask & IN_IGNORED) {
        if (folder != folders_.end()) folders_.erase(folder);
        continue;
      }
      if (folder == folders_.end()) continue;
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        record(folder->second, true);
        continue;
      }
      const std::filesystem::path path = event->len > 0 ? folder->second / event->name : folder->second;
      const bool isDirectory = (event->mask & IN_ISDIR) != 0;
      bool relinked = isDirectory && (event->mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE));
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
        // A folder, or a link to one, made or moved here: what lies below it is watched too.
        const bool link = !isDirectory && isLinkToFolder(path);
        relinked = relinked || link;
        if ((isDirectory || link) && !watchTree(path)) active_ = false;
      }
      record(path, relinked);
    }
  }
}

}  // namespace pagewick::platform

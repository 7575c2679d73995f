#include "platform/tree_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pagewick::platform {
namespace {

// Whatever makes a file's content, name or presence differ. IN_ATTRIB covers a file's time
// set back by a tool (touch -d, a restore).
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

TreeWatch::TreeWatch(const std::filesystem::path& root, std::size_t maxFolders)
    : root_(root), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), maxFolders_(maxFolders) {
  std::lock_guard lock(mutex_);
  active_ = inotify_ && watchTree(root_);
}

bool TreeWatch::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::uint64_t TreeWatch::changes() {
  std::lock_guard lock(mutex_);
  if (!active_) return ++changes_;
  readEvents();
  if (!active_) return ++changes_;
  return changes_;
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
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::follow_directory_symlink |
                  std::filesystem::directory_options::skip_permission_denied,
      ec);
  if (ec) return false;
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->is_directory(ec) && !add(it->path())) return false;
  }
  return true;
}

void TreeWatch::readEvents() {
  alignas(inotify_event) char buffer[16384];
  while (true) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more queued
    ++changes_;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost, folders made among them too: the tree is watched anew.
        if (!watchTree(root_)) active_ = false;
        continue;
      }
      if (event->mask & IN_IGNORED) {
        folders_.erase(event->wd);
        continue;
      }
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
        const auto folder = folders_.find(event->wd);
        if (folder != folders_.end() && !watchTree(folder->second / event->name)) active_ = false;
      }
    }
  }
}

}  // namespace pagewick::platform

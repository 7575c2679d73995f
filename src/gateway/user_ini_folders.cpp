/*
 * Looks for the file folder by folder from the root, stopping at the first hit; answers are cached
 * under a mutex until the caller's change count differs, and not at all without one.
 */
#include "gateway/user_ini_folders.h"

#include <sys/stat.h>

namespace pagewick::gateway {

bool UserIniFolders::holds(const std::string& folder, bool remember) {
  if (remember) {
    if (const auto known = folders_.find(folder); known != folders_.end()) return known->second;
  }
  struct stat st {};
  const std::string file = folder + "/" + std::string(kFileName);
  const bool found = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // Absence is remembered too, and a failed stat counts as absence.
  if (remember) folders_.emplace(folder, found);
  return found;
}

bool UserIniFolders::anyFor(std::string_view pageFile, std::optional<std::uint64_t> changes) {
  if (!pageFile.starts_with(documentRoot_ + "/")) return false;  // PHP reads none outside the root
  std::lock_guard lock(mutex_);
  if (changes && *changes != changesSeen_) {
    folders_.clear();
    changesSeen_ = *changes;
  }
  // The root, then each folder below it down to the page's.
  const std::string_view below = pageFile.substr(documentRoot_.size());
  std::string folder = documentRoot_;
  if (holds(folder, changes.has_value())) return true;
  for (std::size_t at = 0; at < below.size();) {
    while (at < below.size() && below[at] == '/') ++at;
    const std::size_t end = below.find('/', at);
    // For "/a/b/p.php" the root, /a and /a/b have been asked by now.
    if (end == std::string_view::npos) break;  // what is left is the page's name
    folder.append("/").append(below.substr(at, end - at));
    if (holds(folder, changes.has_value())) return true;
    at = end;
  }
  return false;
}

}  // namespace pagewick::gateway

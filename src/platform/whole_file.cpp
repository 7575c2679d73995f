#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace pagewick::platform {
namespace {

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const noexcept { return path_; }
  void keep() noexcept { path_.clear(); }

 private:
  std::string path_;
};

// A name beside `target` that no other file has, created with O_EXCL so that two writers
// (two program instances, or a dialog and a first start) never share one.
platform::UniqueFd createSibling(const std::string& target, std::string& created) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path targetPath(target);
  const std::string folder = targetPath.parent_path().string();
  const std::string prefix = (folder.empty() ? std::string() : folder + "/") + "." +
                             targetPath.filename().string() + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + std::to_string(counter++) + ".tmp";
    // 0666 so that the umask decides, as for any file the user creates.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = std::move(candidate);
      return platform::UniqueFd(fd);
    }
    if (errno != EEXIST) throwErrno(errno);
  }
  throwErrno(EEXIST);
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwErrno(errno);
  std::string bytes;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void replaceWholeFile(const std::string& path, std::string_view bytes) {
  std::string temporaryPath;
  platform::UniqueFd fd = createSibling(path, temporaryPath);
  TemporaryFile temporary(std::move(temporaryPath));

  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) throwErrno(errno);
  }
  if (!writeAll(fd.get(), bytes)) throwErrno(errno);
  // The rename must not make a file visible whose content is still only in the cache:
  // after a crash the user would find an empty settings file.
  if (::fsync(fd.get()) != 0) throwErrno(errno);
  if (::close(fd.release()) != 0) throwErrno(errno);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) throwErrno(errno);
  temporary.keep();
}

}  // namespace pagewick::platform

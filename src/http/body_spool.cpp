#include "http/body_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "http/request.h"

namespace pagewick::http {
namespace {

constexpr const char* kTemporaryFolder = "/tmp";

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

platform::UniqueFd openAnonymousTemporaryFile() noexcept {
  // O_TMPFILE never gives the file a name, so nothing is left behind even when the
  // process is killed. Some file systems lack it; a named file unlinked at once is the
  // next best.
  platform::UniqueFd fd(::open(kTemporaryFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (fd) return fd;
  char name[] = "/tmp/pagewick-body-XXXXXX";
  fd.reset(::mkostemp(name, O_CLOEXEC));
  if (fd) ::unlink(name);
  return fd;
}

bool BodySpool::spill() {
  file_ = openAnonymousTemporaryFile();
  if (!file_ || !writeAll(file_.get(), memory_.data(), memory_.size())) return false;
  std::string().swap(memory_);
  return true;
}

bool BodySpool::append(const char* data, std::size_t size) {
  size_ += size;
  if (!file_ && size_ > memoryBytes_ && !spill()) return false;
  if (file_) return writeAll(file_.get(), data, size);
  memory_.append(data, size);
  return true;
}

bool BodySpool::moveInto(Request& request) {
  request.bodySize = size_;
  if (file_) {
    if (::lseek(file_.get(), 0, SEEK_SET) != 0) return false;
    request.bodyFile = std::move(file_);
  } else {
    request.body = std::move(memory_);
  }
  return true;
}

}  // namespace pagewick::http

/*
 * Collects bytes in a string until the limit or the memory budget stops it, then moves them to a
 * nameless file that takes all later ones. Whether file_ is open tells append and front which
 * place to use. Space is charged to a Share before bytes are stored, and stays charged after
 * takeMemory or takeFile hands them out.
 */
#include "platform/spill_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/write_all.h"

namespace pagewick::platform {
namespace {

constexpr const char* kTemporaryFolder = "/tmp";

}  // namespace

UniqueFd openAnonymousTemporaryFile() noexcept {
  // O_TMPFILE never gives the file a name, so nothing is left behind even when the
  // process is killed. Some file systems lack it; a named file unlinked at once is the
  // next best.
  UniqueFd fd(::open(kTemporaryFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (fd) return fd;
  char name[] = "/tmp/pagewick-spill-XXXXXX";
  fd.reset(::mkostemp(name, O_CLOEXEC));
  if (fd) ::unlink(name);
  return fd;
}

bool SpillBuffer::takeSpace(std::uint64_t bytes) noexcept {
  if (fileSpace_ == nullptr || fileSpace_->take(bytes)) return true;
  overBudget_ = true;
  return false;
}

bool SpillBuffer::spill() {
  if (!takeSpace(memory_.size())) return false;
  file_ = openAnonymousTemporaryFile();
  if (!file_ || !writeAll(file_.get(), memory_)) return false;
  if (memorySpace_ != nullptr) memorySpace_->giveBack(memory_.size());
  std::string().swap(memory_);
  return true;
}

bool SpillBuffer::append(std::string_view bytes) {
  // Counted even if the append then fails, so that neverFits() can compare the size wanted with
  // the budget.
  size_ += bytes.size();
  // The limit is tested first, so bytes bound for the file take no memory budget. With a limit of
  // 10 and 8 bytes held, 3 more make 11: the 8 are moved, then the 3 follow.
  if (!file_ && (size_ > memoryBytes_ || (memorySpace_ != nullptr && !memorySpace_->take(bytes.size()))) && !spill())
    return false;
  if (file_) return takeSpace(bytes.size()) && writeAll(file_.get(), bytes);
  memory_.append(bytes);
  return true;
}

std::string_view SpillBuffer::front(std::size_t bytes, std::string& copy) const {
  if (!file_) return std::string_view(memory_).substr(0, bytes);
  copy.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size_)));
  std::size_t got = 0;
  while (got < copy.size()) {
    // pread leaves the file's offset at the end, where the next append must write.
    const ssize_t n = ::pread(file_.get(), copy.data() + got, copy.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  copy.resize(got);
  return copy;
}

std::string SpillBuffer::takeMemory() noexcept {
  size_ = 0;
  return std::move(memory_);
}

UniqueFd SpillBuffer::takeFile() noexcept {
  size_ = 0;
  if (file_ && ::lseek(file_.get(), 0, SEEK_SET) != 0) file_.reset();
  return std::move(file_);
}

}  // namespace pagewick::platform

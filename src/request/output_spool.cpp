/*
 * Collects a page's output in memory and, once that would pass its limit, in an unnamed temporary
 * file that takes all later output too. Handing over gives the response whichever of the two holds
 * the bytes, and the count starts again at 0.
 */
#include "request/output_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pagewick::request {
namespace {

std::string temporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SpoolError(std::string("Cannot spool a page's output: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

OutputSpool::OutputSpool(std::size_t memoryBytes, unsigned long long maxBytes)
    : memoryBytes_(memoryBytes), maxBytes_(maxBytes) {}

void OutputSpool::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Tested before anything is stored, so a refused piece leaves the spool unchanged.
  if (size_ + bytes.size() > maxBytes_) throw SpoolError("A page's output passed " + std::to_string(maxBytes_) + " bytes");
  // With a limit of 10 and 8 bytes held, 2 more stay in memory, while 3 more move everything to
  // the file.
  if (!file_ && memory_.size() + bytes.size() > memoryBytes_) moveToFile();
  if (file_) {
    writeAll(file_.get(), bytes);
  } else {
    memory_.append(bytes);
  }
  size_ += bytes.size();
}

void OutputSpool::moveToFile() {
  // Unlinked from the start: nothing is left on disk whatever becomes of the request.
  file_.reset(::open(temporaryFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!file_) throw SpoolError(std::string("Cannot make a file for a page's output: ") + std::strerror(errno));
  // The bytes held so far go first, which keeps the output in order.
  writeAll(file_.get(), memory_);
  // Unlike clear(), the swap gives the buffer's memory back.
  std::string().swap(memory_);
}

void OutputSpool::moveInto(http::Response& response) {
  if (file_) {
    response.contentText.clear();
    response.contentStream = std::move(file_);
    response.contentStreamOffset = 0;
    response.contentStreamSize = static_cast<long long>(size_);
  } else {
    response.contentText = std::move(memory_);
  }
  size_ = 0;
  memory_.clear();
}

}  // namespace pagewick::request

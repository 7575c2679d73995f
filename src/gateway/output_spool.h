#pragma once
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "http/client.h"
#include "http/response.h"
#include "platform/spill_buffer.h"

namespace pagewick::gateway {

struct SpoolError : std::runtime_error {
  // `noRoom`: the budgets for answers held had no room left, as opposed to output without
  // end or a file that cannot be written.
  explicit SpoolError(const std::string& what, bool budgetFull = false) : std::runtime_error(what), noRoom(budgetFull) {}
  bool noRoom;
};

// A page's body on its way to the client. The first few MiB are held in memory, within the
// server's memory budget; past that everything goes to an unlinked temporary file, within
// the disk spool's, so that a page may write gigabytes while the server's memory stays
// bounded. Output past `maxBytes` is output without end.
class OutputSpool {
 public:
  static constexpr std::size_t kDefaultMemoryBytes = 4u << 20;
  static constexpr unsigned long long kDefaultMaxBytes = 8ull << 30;

  explicit OutputSpool(std::size_t memoryBytes = kDefaultMemoryBytes, unsigned long long maxBytes = kDefaultMaxBytes,
                       http::Client::AnswerSpace space = {})
      : space_(std::make_unique<http::Client::AnswerSpace>(std::move(space))),
        buffer_(memoryBytes, &space_->disk, &space_->memory),
        maxBytes_(maxBytes) {}

  // Throws SpoolError when the bound is passed, the budgets have no room, or the temporary
  // file cannot be written.
  void append(std::string_view bytes);

  // The first `bytes` of the output (see SpillBuffer::front), and how many there are in all.
  std::string_view front(std::size_t bytes, std::string& copy) const { return buffer_.front(bytes, copy); }
  std::uint64_t size() const noexcept { return buffer_.size(); }

  // Makes the spooled bytes the response's body, as text or as a stream from offset 0; the
  // response holds their space until it has been sent.
  void moveInto(http::Response& response);

 private:
  std::unique_ptr<http::Client::AnswerSpace> space_;  // stays put when the spool moves
  platform::SpillBuffer buffer_;
  unsigned long long maxBytes_;
};

}  // namespace pagewick::gateway

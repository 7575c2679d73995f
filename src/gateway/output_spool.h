#pragma once
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "http/response.h"
#include "platform/spill_buffer.h"

namespace pagewick::gateway {

struct SpoolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A page's body on its way to the client. The first few MiB are held in memory; past that
// everything goes to an unlinked temporary file, so that a page may write gigabytes while
// the server's memory stays bounded. Output past `maxBytes` is output without end.
class OutputSpool {
 public:
  static constexpr std::size_t kDefaultMemoryBytes = 4u << 20;
  static constexpr unsigned long long kDefaultMaxBytes = 8ull << 30;

  explicit OutputSpool(std::size_t memoryBytes = kDefaultMemoryBytes,
                       unsigned long long maxBytes = kDefaultMaxBytes) noexcept
      : buffer_(memoryBytes), maxBytes_(maxBytes) {}

  // Throws SpoolError when the bound is passed or the temporary file cannot be written.
  void append(std::string_view bytes);

  // Makes the spooled bytes the response's body, as text or as a stream from offset 0.
  void moveInto(http::Response& response);

 private:
  platform::SpillBuffer buffer_;
  unsigned long long maxBytes_;
};

}  // namespace pagewick::gateway

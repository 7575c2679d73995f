#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace pagewick::http {

struct Request;

// Collects a request body: in memory up to `memoryBytes`, beyond that in an unlinked
// temporary file, so that an upload of any allowed size costs a bounded amount of memory.
class BodySpool {
 public:
  explicit BodySpool(std::size_t memoryBytes) noexcept : memoryBytes_(memoryBytes) {}

  // Returns false when the temporary file cannot be made or written (a full disk).
  bool append(const char* data, std::size_t size);
  std::uint64_t size() const noexcept { return size_; }

  // Hands the body to the request: `body`, or `bodyFile` positioned at its start; and
  // `bodySize` either way. Returns false when the file cannot be rewound.
  bool moveInto(Request& request);

 private:
  bool spill();

  std::size_t memoryBytes_;
  std::string memory_;
  platform::UniqueFd file_;
  std::uint64_t size_ = 0;
};

// An unlinked file in /tmp, readable and writable by this process only. Throws nothing;
// an invalid descriptor when none can be made.
platform::UniqueFd openAnonymousTemporaryFile() noexcept;

}  // namespace pagewick::http

#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace pagewick::platform {

// Bytes collected in memory up to `memoryBytes`, beyond that in an unlinked temporary file,
// so that any amount of them (an upload, a page's output) costs a bounded amount of memory.
class SpillBuffer {
 public:
  explicit SpillBuffer(std::size_t memoryBytes) noexcept : memoryBytes_(memoryBytes) {}

  // False when the temporary file cannot be made or written (a full disk).
  bool append(std::string_view bytes);
  std::uint64_t size() const noexcept { return size_; }
  bool inFile() const noexcept { return static_cast<bool>(file_); }

  // What was collected, taken out: the bytes held in memory, or the file rewound to its
  // start (invalid when it cannot be rewound).
  std::string takeMemory() noexcept;
  UniqueFd takeFile() noexcept;

 private:
  bool spill();

  std::size_t memoryBytes_;
  std::string memory_;
  UniqueFd file_;
  std::uint64_t size_ = 0;
};

// An unlinked file in /tmp, readable and writable by this process only. Throws nothing;
// an invalid descriptor when none can be made.
UniqueFd openAnonymousTemporaryFile() noexcept;

}  // namespace pagewick::platform

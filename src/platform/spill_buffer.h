#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/spool_budget.h"
#include "platform/unique_fd.h"

namespace pagewick::platform {

// Bytes collected in memory up to `memoryBytes`, beyond that in an unlinked temporary file,
// so that any amount of them (an upload, a page's output) costs a bounded amount of memory.
class SpillBuffer {
 public:
  // Bytes in the file are taken from `fileSpace`, bytes in memory from `memorySpace`; both
  // must outlive the buffer. When the memory budget has no room, the bytes go to the file
  // at once. None given, the file may grow as far as the disk lets it, and memory up to
  // `memoryBytes`.
  explicit SpillBuffer(std::size_t memoryBytes, SpoolBudget::Share* fileSpace = nullptr,
                       SpoolBudget::Share* memorySpace = nullptr) noexcept
      : memoryBytes_(memoryBytes), fileSpace_(fileSpace), memorySpace_(memorySpace) {}

  // False when the temporary file cannot be made or written (a full disk), or the budget
  // has no room for the bytes (overBudget()).
  bool append(std::string_view bytes);
  bool overBudget() const noexcept { return overBudget_; }
  // Of that: these bytes alone are more than the file's budget could ever give them, so
  // waiting for others to release space would not help.
  bool neverFits() const noexcept { return overBudget_ && fileSpace_ != nullptr && size_ > fileSpace_->mostEver(); }
  std::uint64_t size() const noexcept { return size_; }
  bool inFile() const noexcept { return static_cast<bool>(file_); }

  // The first `bytes` collected (fewer when fewer came, or when the file cannot be read),
  // without taking them out: a view of the memory, or a copy read from the file into
  // `copy`.
  std::string_view front(std::size_t bytes, std::string& copy) const;

  // What was collected, taken out: the bytes held in memory, or the file rewound to its
  // start (invalid when it cannot be rewound).
  std::string takeMemory() noexcept;
  UniqueFd takeFile() noexcept;

 private:
  bool spill();

  bool takeSpace(std::uint64_t bytes) noexcept;

  std::size_t memoryBytes_;
  SpoolBudget::Share* fileSpace_;
  SpoolBudget::Share* memorySpace_;
  bool overBudget_ = false;
  std::string memory_;
  UniqueFd file_;
  std::uint64_t size_ = 0;
};

// An unlinked file in /tmp, readable and writable by this process only. Throws nothing;
// an invalid descriptor when none can be made.
UniqueFd openAnonymousTemporaryFile() noexcept;

}  // namespace pagewick::platform

#pragma once
#include <atomic>
#include <cstdint>

namespace pagewick::platform {

// Bytes that everything held at once shares: memory that request bodies and pages' answers
// take, or disk space where those too large for it are spooled, so that clients together
// cannot fill either. A Share takes space as its bytes grow and gives all of it back when
// it is released or ends. A Share may draw on a second, narrower budget at the same time
// (one client address's part of the whole), so that a few clients cannot take all of it.
class SpoolBudget {
 public:
  explicit SpoolBudget(std::uint64_t bytes) noexcept : limit_(bytes) {}
  SpoolBudget(const SpoolBudget&) = delete;
  SpoolBudget& operator=(const SpoolBudget&) = delete;

  class Share {
   public:
    Share() noexcept = default;  // draws on no budget: every take succeeds
    explicit Share(SpoolBudget& budget, SpoolBudget* alsoFrom = nullptr) noexcept
        : budget_(&budget), alsoFrom_(alsoFrom) {}
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }

    // False, taking nothing, when either budget has less than `bytes` left.
    bool take(std::uint64_t bytes) noexcept;
    void release() noexcept;
    // Gives back `bytes` of what it holds (no more than it holds).
    void giveBack(std::uint64_t bytes) noexcept;
    std::uint64_t held() const noexcept { return held_; }
    // The most this share could hold with nothing else held: the narrower budget's limit.
    std::uint64_t mostEver() const noexcept;

   private:
    SpoolBudget* budget_ = nullptr;
    SpoolBudget* alsoFrom_ = nullptr;
    std::uint64_t held_ = 0;
  };

  std::uint64_t inUse() const noexcept { return used_.load(std::memory_order_relaxed); }
  std::uint64_t limit() const noexcept { return limit_; }

 private:
  bool take(std::uint64_t bytes) noexcept;
  void giveBack(std::uint64_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  std::atomic<std::uint64_t> used_{0};
  std::uint64_t limit_;
};

}  // namespace pagewick::platform

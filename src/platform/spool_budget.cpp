/*
 * Counts bytes against shared limits without a lock: each budget has one atomic counter, and each
 * Share a plain count of what it took. Separate Shares may therefore work from several threads at
 * once, but a single Share needs one user at a time.
 */
#include "platform/spool_budget.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace pagewick::platform {

bool SpoolBudget::take(std::uint64_t bytes) noexcept {
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  do {
    // Subtracting cannot wrap, as used stays within limit_, while used + bytes could. With a limit
    // of 100 and 70 used, 31 is refused. A failed exchange reloads used, so the test runs again.
    if (bytes > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

SpoolBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      alsoFrom_(std::exchange(other.alsoFrom_, nullptr)),
      held_(std::exchange(other.held_, 0)) {}

SpoolBudget::Share& SpoolBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // Gives back the bytes held so far while the pointers still name the budgets they came from.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    alsoFrom_ = std::exchange(other.alsoFrom_, nullptr);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool SpoolBudget::Share::take(std::uint64_t bytes) noexcept {
  if (budget_ == nullptr) return true;
  if (alsoFrom_ != nullptr && !alsoFrom_->take(bytes)) return false;
  if (!budget_->take(bytes)) {
    if (alsoFrom_ != nullptr) alsoFrom_->giveBack(bytes);
    return false;
  }
  held_ += bytes;
  return true;
}

std::uint64_t SpoolBudget::Share::mostEver() const noexcept {
  if (budget_ == nullptr) return UINT64_MAX;
  return alsoFrom_ != nullptr ? std::min(budget_->limit(), alsoFrom_->limit()) : budget_->limit();
}

void SpoolBudget::Share::giveBack(std::uint64_t bytes) noexcept {
  bytes = std::min(bytes, held_);
  if (budget_ != nullptr && bytes > 0) {
    budget_->giveBack(bytes);
    if (alsoFrom_ != nullptr) alsoFrom_->giveBack(bytes);
  }
  held_ -= bytes;
}

void SpoolBudget::Share::release() noexcept {
  if (budget_ != nullptr && held_ > 0) {
    budget_->giveBack(held_);
    if (alsoFrom_ != nullptr) alsoFrom_->giveBack(held_);
  }
  held_ = 0;
}

}  // namespace pagewick::platform

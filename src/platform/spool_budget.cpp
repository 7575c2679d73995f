#include "platform/spool_budget.h"

#include <utility>

namespace pagewick::platform {

SpoolBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), held_(std::exchange(other.held_, 0)) {}

SpoolBudget::Share& SpoolBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool SpoolBudget::Share::take(std::uint64_t bytes) noexcept {
  if (budget_ == nullptr) return true;
  std::uint64_t used = budget_->used_.load(std::memory_order_relaxed);
  do {
    if (bytes > budget_->limit_ - used) return false;
  } while (!budget_->used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  held_ += bytes;
  return true;
}

void SpoolBudget::Share::release() noexcept {
  if (budget_ != nullptr && held_ > 0) budget_->used_.fetch_sub(held_, std::memory_order_relaxed);
  held_ = 0;
}

}  // namespace pagewick::platform

#pragma once
// Waiting in tests for what other threads and processes bring about: a bound far above what
// it takes, never a speed check, so that a busy machine passes too.
#include <chrono>
#include <thread>

namespace pagewick::test {

// Whether `condition` came true within `limit`, asked every 5 ms.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pagewick::test

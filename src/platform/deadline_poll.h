#pragma once
#include <chrono>

namespace pagewick::platform {

// Waits until `fd` shows one of `events` or `deadline` passes; a signal does not cut the
// wait short. Returns the events seen (POLLHUP and POLLERR included), 0 once the deadline
// has passed, or -1 with errno set when poll itself fails.
int pollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace pagewick::platform

#include "platform/deadline_poll.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace pagewick::platform {

int pollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Rounded up: a wait cut short by the rounding would give up before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto wait = std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max());
    pollfd watch{fd, events, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(wait));
    if (ready > 0) return watch.revents;
    if (ready == 0) {
      if (wait == 0) return 0;
      continue;  // the clock may say a hair less than poll waited
    }
    if (errno != EINTR) return -1;
  }
}

}  // namespace pagewick::platform

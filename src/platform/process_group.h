#pragma once
#include <sys/types.h>

#include <chrono>

namespace pagewick::platform {

// Sends SIGKILL to every process of `group` and waits, up to `limit`, until each has
// ended. Processes that are not this process's children (orphans, whose parent is gone)
// cannot be waited for with waitpid, and kill() returns before they die; this waits on
// pidfds instead, so that nothing of the group still runs when it returns.
void killProcessGroupAndWait(pid_t group, std::chrono::milliseconds limit);

}  // namespace pagewick::platform

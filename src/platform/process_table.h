#pragma once
// What /proc tells of other processes of this user.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace pagewick::platform {

// A pidfd for `pid`: it stays this process's even once the pid is reused, and becomes
// readable when the process ends. Invalid, with errno set, when it cannot be opened.
UniqueFd openProcessHandle(pid_t pid) noexcept;
// Sends `signal` to the process a handle names, never to a later one with its pid. False,
// with errno set (ESRCH once it has ended), when it cannot be sent.
bool signalProcess(int handle, int signal) noexcept;

// The whole of a small file such as /proc/PID/stat; empty when it cannot be read (the
// process ended meanwhile). Never throws.
std::string readProcFile(const std::string& path) noexcept;

// What /proc/PID/stat says of a process that has not ended (a zombie has).
struct LiveProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';  // R: running or waiting for a core; S, D: waiting; T: stopped
};
// Nothing when the process has ended or cannot be read.
std::optional<LiveProcess> liveProcess(pid_t pid);
// Every live process.
std::vector<LiveProcess> liveProcesses();

// The live children of `parent`.
std::vector<pid_t> childrenOf(pid_t parent);

// How many children of `parent` run on a core or wait for one now (state R). Asks only
// the parent's own list of children, not every process: cheap enough for each look at a
// queue. Nothing when /proc does not say (the parent has ended, or the kernel keeps no
// such list).
std::optional<int> runnableChildren(pid_t parent);


}  // namespace pagewick::platform

#pragma once
// What /proc tells of other processes of this user.
#include <sys/types.h>

#include <optional>
#include <vector>

namespace pagewick::platform {

// The live (not yet ended) children of `parent`.
std::vector<pid_t> childrenOf(pid_t parent);

// Whether `pid` is blocked in accept() on its standard input, as a FastCGI process waiting
// for its next connection is; nothing when /proc does not say (the process is gone, or
// the kernel keeps it from this user).
std::optional<bool> isWaitingInAccept(pid_t pid);

}  // namespace pagewick::platform

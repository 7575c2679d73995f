#pragma once
#include <sys/types.h>

namespace pagewick::platform {

// Collects the exit status of children that nobody waits for, so that none is left as a
// zombie and no request has to wait for its child to end.
void reapInBackground(pid_t pid);

}  // namespace pagewick::platform

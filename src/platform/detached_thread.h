#pragma once
#include <cstddef>
#include <functional>

namespace pagewick::platform {

// Starts `work` on a detached thread with a stack of `stackBytes`. A small stack lets the
// C library keep the stacks of ended threads for reuse, so that a thread per connection
// does not map and unmap a full-size stack each time. Throws std::system_error when no
// thread can be started; `work` is then dropped unrun.
void startDetachedThread(std::function<void()> work, std::size_t stackBytes);

}  // namespace pagewick::platform

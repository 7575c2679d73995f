#pragma once
#include <cstdio>
#include <cstdlib>

namespace pagewick::app {

// Requests that outlived the wait for them still run on their threads. They hold what they
// use, but the process's static objects are about to be destroyed under them: end the
// process at once instead of running those destructors.
[[noreturn]] inline void exitLeavingRequests(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace pagewick::app

#pragma once
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace pagewick::platform {

struct PipeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct SpawnError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A close-on-exec pipe: only a child that is given an end explicitly ever holds it.
struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};
Pipe makePipe();  // throws PipeError

// Starts `argv[0]` (searched on PATH when it holds no "/") with `argv`, standard output
// and standard error on `output`, standard input from /dev/null, in the current working
// directory and with the current environment. No other descriptor reaches the child.
// Returns the child's pid; throws SpawnError when the program cannot be started.
pid_t spawnWithOutput(const std::vector<std::string>& argv, int output);

}  // namespace pagewick::platform

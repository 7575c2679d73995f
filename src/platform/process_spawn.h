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

struct SpawnRequest {
  std::vector<std::string> argv;         // argv[0] is searched on PATH when it holds no "/"
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value" each
  int input = -1;                        // descriptors for 0, 1 and 2; -1 is /dev/null
  int output = -1;
  int error = -1;
  std::string workingFolder;             // empty: the current one
  bool ownProcessGroup = false;          // leader of a new process group
};

// Starts a program as `request` says. No descriptor other than 0, 1 and 2 reaches the
// child; it starts with no signal blocked and every signal at its default action, whatever
// this process ignores or blocks. Returns the child's pid; throws SpawnError.
pid_t spawnProcess(const SpawnRequest& request);

// This process's environment as "NAME=value" entries, with the entries named in `replace`
// (each "NAME=value") put in place of those of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& replace);

}  // namespace pagewick::platform

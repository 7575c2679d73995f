#pragma once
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

// How a child process is started (see ChildProcess): no descriptor other than 0, 1 and 2
// reaches it, and it starts with no signal blocked and every signal at its default action.
struct SpawnRequest {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value" each
  int input = -1;                        // descriptors for 0, 1 and 2; -1 is /dev/null
  int output = -1;
  int error = -1;
  std::string workingFolder;             // empty: the current one
};

// The environment a child that runs other people's code gets, as PHP-FPM's clear_env gives
// it: of this process's own, only PATH, LANG and LC_*, TZ, TMPDIR, HOME and USER, and PHP's
// own PHPRC and PHP_INI_SCAN_DIR, where a developer points PHP at its configuration (a
// desktop session's tokens, agent sockets and bus addresses stay here), then `add`
// ("NAME=value" each) in place of any of the same name.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& add);

}  // namespace pagewick::platform

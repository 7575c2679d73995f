#include "platform/process_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace pagewick::platform {
namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() {
    if (posix_spawn_file_actions_init(&actions_) != 0) throw SpawnError("posix_spawn_file_actions_init failed");
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  void check(int rc, const char* what) const {
    if (rc != 0) throw SpawnError(std::string(what) + ": " + std::strerror(rc));
  }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

}  // namespace

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw PipeError(std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

pid_t spawnWithOutput(const std::vector<std::string>& argv, int output) {
  if (argv.empty() || argv.front().empty()) throw SpawnError("no program to start");
  SpawnFileActions actions;
  actions.check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0), "stdin");
  actions.check(posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO), "stdout");
  actions.check(posix_spawn_file_actions_adddup2(actions.get(), output, STDERR_FILENO), "stderr");
  // Sockets and files of other requests may lack close-on-exec; the child must hold none.
  actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1), "closefrom");

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (rc != 0) throw SpawnError(std::strerror(rc));
  return pid;
}

}  // namespace pagewick::platform

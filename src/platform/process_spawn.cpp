#include "platform/process_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string_view>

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

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (posix_spawnattr_init(&attributes_) != 0) throw SpawnError("posix_spawnattr_init failed");
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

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

pid_t spawnProcess(const SpawnRequest& request) {
  if (request.argv.empty() || request.argv.front().empty()) throw SpawnError("no program to start");
  SpawnFileActions actions;
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[] = {request.input, request.output, request.error};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] < 0) {
      const int mode = targets[i] == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      actions.check(posix_spawn_file_actions_addopen(actions.get(), targets[i], "/dev/null", mode, 0), "/dev/null");
    } else {
      // dup2 onto itself would keep close-on-exec; glibc clears it in that case.
      actions.check(posix_spawn_file_actions_adddup2(actions.get(), sources[i], targets[i]), "dup2");
    }
  }
  actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1), "closefrom");
  if (!request.workingFolder.empty())
    actions.check(posix_spawn_file_actions_addchdir_np(actions.get(), request.workingFolder.c_str()), "chdir");

  // A blocked or ignored signal survives exec: the HTTP server ignores SIGPIPE and a
  // program that waits for signals blocks them, and a child must not inherit either.
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.ownProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
  if (posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
      posix_spawnattr_setsigdefault(attributes.get(), &all) != 0 ||
      posix_spawnattr_setpgroup(attributes.get(), 0) != 0 || posix_spawnattr_setflags(attributes.get(), flags) != 0)
    throw SpawnError("posix_spawnattr failed");

  std::vector<char*> args = pointersTo(request.argv);
  std::vector<char*> env = pointersTo(request.environment);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), env.data());
  if (rc != 0) throw SpawnError(request.argv.front() + ": " + std::strerror(rc));
  return pid;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& replace) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view current(*entry);
    const bool replaced = std::any_of(replace.begin(), replace.end(),
                                      [&](const std::string& r) { return nameOf(r) == nameOf(current); });
    if (!replaced) result.emplace_back(current);
  }
  result.insert(result.end(), replace.begin(), replace.end());
  return result;
}

}  // namespace pagewick::platform

#include "platform/process_group.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_table.h"
#include "platform/unique_fd.h"

namespace pagewick::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The process group of `pid` and whether it still runs (a zombie has ended).
bool runsInGroup(pid_t pid, pid_t group) {
  const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces and parentheses itself.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  char state = '?';
  int parent = 0;
  int processGroup = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) != 3) return false;
  return processGroup == group && state != 'Z' && state != 'X';
}

std::vector<UniqueFd> openLiveMembers(pid_t group) {
  std::vector<UniqueFd> members;
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return members;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || !runsInGroup(static_cast<pid_t>(pid), group)) continue;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u)));
    // Checked again once the pidfd holds the process: the pid might have been reused
    // between the look and the open.
    if (pidfd && runsInGroup(static_cast<pid_t>(pid), group)) members.push_back(std::move(pidfd));
  }
  return members;
}

}  // namespace

void killProcessGroupAndWait(pid_t group, std::chrono::milliseconds limit) {
  if (group <= 1) return;
  std::vector<UniqueFd> members = openLiveMembers(group);
  ::kill(-group, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& member : members) {
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left < 0) return;
      pollfd watch{member.get(), POLLIN, 0};
      const int r = ::poll(&watch, 1, static_cast<int>(left) + 1);
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
  }
}

}  // namespace pagewick::platform

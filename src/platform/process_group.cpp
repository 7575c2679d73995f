#include "platform/process_group.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process_table.h"
#include "platform/unique_fd.h"

namespace pagewick::platform {
namespace {

// Whether `pid` still runs in `group`.
bool runsInGroup(pid_t pid, pid_t group) {
  const auto process = liveProcess(pid);
  return process && process->group == group;
}

std::vector<UniqueFd> openLiveMembers(pid_t group) {
  std::vector<UniqueFd> members;
  for (const auto& process : liveProcesses()) {
    if (process.group != group) continue;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0u)));
    // Checked again once the pidfd holds the process: the pid might have been reused
    // between the look and the open.
    if (pidfd && runsInGroup(process.pid, group)) members.push_back(std::move(pidfd));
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

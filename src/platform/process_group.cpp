#include "platform/process_group.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/deadline_poll.h"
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
    UniqueFd pidfd = openProcessHandle(process.pid);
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
    if (pollUntil(member.get(), POLLIN, deadline) == 0) return;  // the time is up
  }
}

}  // namespace pagewick::platform

#include "platform/process_table.h"

#include <dirent.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/unique_fd.h"

namespace pagewick::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

UniqueFd openProcessHandle(pid_t pid) noexcept {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
}

bool signalProcess(int handle, int signal) noexcept {
  return ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0u) == 0;
}

std::string readProcFile(const std::string& path) noexcept {
  try {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string text;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // A process that ends while it is read gives ESRCH: what was read is all there is.
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::optional<LiveProcess> liveProcess(pid_t pid) {
  const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces and parentheses itself.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = '?';
  int parent = 0;
  int group = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3) return std::nullopt;
  if (state == 'Z' || state == 'X') return std::nullopt;
  return LiveProcess{pid, parent, group, state};
}

std::vector<LiveProcess> liveProcesses() {
  std::vector<LiveProcess> processes;
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return processes;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (const auto process = liveProcess(static_cast<pid_t>(pid))) processes.push_back(*process);
  }
  return processes;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& process : liveProcesses())
    if (process.parent == parent) children.push_back(process.pid);
  return children;
}

std::optional<int> runnableChildren(pid_t parent) {
  // The children the parent's main thread started: a php-cgi master has no other threads.
  const std::string id = std::to_string(parent);
  const std::string path = "/proc/" + id + "/task/" + id + "/children";
  const std::string children = readProcFile(path);
  if (children.empty() && ::access(path.c_str(), R_OK) != 0) return std::nullopt;
  int runnable = 0;
  const char* at = children.c_str();
  char* end = nullptr;
  for (long pid = std::strtol(at, &end, 10); end != at; pid = std::strtol(at, &end, 10)) {
    at = end;
    const auto child = liveProcess(static_cast<pid_t>(pid));
    if (child && child->state == 'R') ++runnable;
  }
  return runnable;
}

}  // namespace pagewick::platform

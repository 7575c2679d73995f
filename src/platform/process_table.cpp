#include "platform/process_table.h"

#include <dirent.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace pagewick::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string stat = readWhole("/proc/" + std::string(entry->d_name) + "/stat");
    // The command name in parentheses may hold spaces and parentheses itself.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = '?';
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z' && state != 'X') children.push_back(static_cast<pid_t>(pid));
  }
  return children;
}

std::optional<bool> isWaitingInAccept(pid_t pid) {
  // "NUMBER ARG1 ..." while blocked in a system call, "running" or "-1 ..." otherwise.
  const std::string line = readWhole("/proc/" + std::to_string(pid) + "/syscall");
  if (line.empty()) return std::nullopt;
  long number = -1;
  unsigned long firstArgument = 0;
  if (std::sscanf(line.c_str(), "%ld 0x%lx", &number, &firstArgument) != 2) return false;
  bool accepting = false;
#ifdef SYS_accept
  accepting = accepting || number == SYS_accept;
#endif
#ifdef SYS_accept4
  accepting = accepting || number == SYS_accept4;
#endif
  return accepting && firstArgument == 0;
}

}  // namespace pagewick::platform

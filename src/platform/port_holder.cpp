#include "platform/port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/process_table.h"

namespace pagewick::platform {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

// The inodes of the sockets listening on `port` in one of /proc/net/tcp or tcp6, whose
// lines read "sl local_address rem_address st ... inode ..." with the port in hexadecimal.
void addListeningInodes(const std::string& table, int port, std::set<std::string>& inodes) {
  std::istringstream lines(readProcFile(table));
  std::string line;
  std::getline(lines, line);  // the column names
  constexpr std::string_view kListen = "0A";
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos || state != kListen) continue;
    int localPort = 0;
    const char* begin = local.data() + colon + 1;
    const char* end = local.data() + local.size();
    if (std::from_chars(begin, end, localPort, 16).ptr == end && localPort == port) inodes.insert(inode);
  }
}

}  // namespace

std::string portHolder(int port) {
  std::set<std::string> inodes;
  addListeningInodes("/proc/net/tcp", port, inodes);
  addListeningInodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return {};
  for (const LiveProcess& process : liveProcesses()) {
    const std::string folder = "/proc/" + std::to_string(process.pid) + "/fd";
    const std::unique_ptr<DIR, FolderCloser> fds(::opendir(folder.c_str()));
    if (!fds) continue;  // another user's, or gone
    bool holds = false;
    while (const dirent* entry = ::readdir(fds.get())) {
      char target[64];
      const std::string link = folder + "/" + entry->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string_view text(target, static_cast<std::size_t>(n));
      if (text.starts_with("socket:[") && inodes.contains(std::string(text.substr(8, text.size() - 9)))) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    std::string name = readProcFile("/proc/" + std::to_string(process.pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return (name.empty() ? std::string("a program") : name) + " (pid " + std::to_string(process.pid) + ")";
  }
  return {};
}

}  // namespace pagewick::platform

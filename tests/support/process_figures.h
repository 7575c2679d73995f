#pragma once
// What a test can count of its own process and of the machine's TCP stack, to show that a
// server gives back every descriptor and thread, and that no connection attempt was dropped.
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pagewick::test {

// Entries of a /proc folder, without "." and "..".
inline std::size_t entriesOf(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) throw std::runtime_error(std::string("cannot open ") + folder);
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// The descriptor opendir holds while it counts is not among them.
inline std::size_t openDescriptors() { return entriesOf("/proc/self/fd") - 1; }
inline std::size_t runningThreads() { return entriesOf("/proc/self/task"); }

// TcpExtListenOverflows: connection attempts the kernel dropped, in this network namespace,
// because a listen queue was full.
inline long long listenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names;
  std::string values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string name;
    std::string value;
    while (n >> name && v >> value) {
      if (name == "ListenOverflows") return std::stoll(value);
    }
  }
  throw std::runtime_error("no ListenOverflows in /proc/net/netstat");
}

}  // namespace pagewick::test

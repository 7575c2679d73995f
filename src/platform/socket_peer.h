#pragma once
// Which process holds the other end of a connected Unix socket. A FastCGI child takes its
// connection from a listening socket it shares with its brothers, so the server cannot
// tell which child serves a request from the connection itself; the kernel's socket
// diagnostics name the other end's socket, and /proc names the descriptors each process
// holds.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace pagewick::platform {

// The inode of the socket at the other end of the connected Unix stream socket `fd`, as
// /proc/PID/fd names it ("socket:[INODE]"): 0 while nobody has taken the connection from
// the listening socket yet, and once every process that held the other end has closed it.
// Nothing when the kernel does not tell (no socket diagnostics).
std::optional<std::uint64_t> unixPeerInode(int fd);

// Whether process `pid` holds a descriptor of the socket with inode `inode`: false once it
// has ended, or when /proc does not say.
bool holdsSocket(pid_t pid, std::uint64_t inode);

// The inodes of the sockets process `pid` holds; none once it has ended.
std::vector<std::uint64_t> socketsHeldBy(pid_t pid);

}  // namespace pagewick::platform

/*
 * Finds the process at the far end of a Unix socket by joining two views the kernel gives.
 * unixPeerInode asks the netlink socket diagnostics for the peer's inode; the other two functions
 * read the links in /proc/PID/fd and compare or collect the inodes named there. The inode is all
 * that ties the two halves together. Nothing is kept between calls, so an answer can be outdated
 * as soon as it is returned.
 */
#include "platform/socket_peer.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace pagewick::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

std::optional<std::uint64_t> unixPeerInode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel answers for the one socket named below instead of listing them
  // all.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  // The diagnostics carry inodes in 32 bits, so the number from fstat is narrowed here, and the
  // reply is matched against the narrowed value.
  message.request.udiag_ino = static_cast<std::uint32_t>(st.st_ino);
  message.request.udiag_show = UDIAG_SHOW_PEER;
  // No cookie: the socket is named by its inode alone.
  message.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;
  alignas(nlmsghdr) std::array<char, 8192> answer{};
  ssize_t n = 0;
  do {
    n = ::recv(diag.get(), answer.data(), answer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(header, static_cast<unsigned>(n));
       header = NLMSG_NEXT(header, n)) {
    // A refused request comes back as NLMSG_ERROR and gives no answer at all, unlike the 0 below,
    // which says that the socket was found but has no peer.
    if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE) return std::nullopt;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* found = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    if (found->udiag_ino != message.request.udiag_ino) continue;
    // What remains for attributes after the fixed message. A message of 40 bytes, for example,
    // leaves 40 - 16 - 16 = 8: one attribute with a 4-byte header and a 4-byte inode.
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *found));
    // The attributes follow the message, each aligned as netlink aligns them.
    for (auto* attribute = reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(found) + NLMSG_ALIGN(sizeof *found));
         left >= static_cast<int>(sizeof(nlattr)) && attribute->nla_len >= sizeof(nlattr) &&
         attribute->nla_len <= left;
         left -= NLA_ALIGN(attribute->nla_len),
                  attribute = reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(attribute) +
                                                              NLA_ALIGN(attribute->nla_len))) {
      if (attribute->nla_type == UNIX_DIAG_PEER && attribute->nla_len >= NLA_HDRLEN + sizeof(std::uint32_t)) {
        std::uint32_t peer = 0;
        std::memcpy(&peer, reinterpret_cast<const char*>(attribute) + NLA_HDRLEN, sizeof peer);
        return peer;
      }
    }
    return 0;  // no peer told: none holds the other end
  }
  return std::nullopt;
}

bool holdsSocket(pid_t pid, std::uint64_t inode) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  // A socket's link has at most 8 + 20 + 1 = 29 characters and fits. A longer target, such as a
  // file's path, is cut short and still cannot equal the wanted text.
  std::array<char, 64> target{};
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n =
        ::readlinkat(::dirfd(dir.get()), entry->d_name, target.data(), target.size() - 1);
    if (n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)) == wanted) return true;
  }
  return false;
}

std::vector<std::uint64_t> socketsHeldBy(pid_t pid) {
  std::vector<std::uint64_t> sockets;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return sockets;
  std::array<char, 64> target{};
  constexpr std::string_view kSocket = "socket:[";
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(::dirfd(dir.get()), entry->d_name, target.data(), target.size() - 1);
    // A descriptor closed since readdir named it makes readlinkat fail; the view is then empty and
    // the prefix test skips it.
    const std::string_view link(target.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!link.starts_with(kSocket) || !link.ends_with(']')) continue;
    std::uint64_t inode = 0;
    // From "socket:[4711]", 13 characters long, this takes the 13 - 8 - 1 = 4 digits between the
    // brackets.
    for (const char c : link.substr(kSocket.size(), link.size() - kSocket.size() - 1)) inode = inode * 10 + static_cast<std::uint64_t>(c - '0');
    sockets.push_back(inode);
  }
  return sockets;
}

}  // namespace pagewick::platform

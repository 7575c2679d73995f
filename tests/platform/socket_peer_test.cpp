// Which process holds the other end of a Unix connection, as the kernel and /proc tell it.
#include "platform/socket_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/unix_socket.h"
#include "support/temp_dir.h"

namespace pagewick::platform {
namespace {

std::uint64_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(SocketPeer, NamesTheOtherEndFromItsAcceptUntilEveryHolderClosesIt) {
  test::TempDir dir;
  const std::string path = (dir.path() / "s.sock").string();
  const UniqueFd listening = listenOnUnixSocket(path);
  const UniqueFd client = connectToUnixSocket(path);
  const auto before = unixPeerInode(client.get());
  ASSERT_TRUE(before) << "the kernel gives no socket diagnostics";
  EXPECT_EQ(*before, 0u);  // nobody has taken the connection yet

  UniqueFd accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  const std::uint64_t inode = inodeOf(accepted.get());
  EXPECT_EQ(unixPeerInode(client.get()), inode);
  EXPECT_TRUE(holdsSocket(::getpid(), inode));
  const auto held = socketsHeldBy(::getpid());
  EXPECT_NE(std::find(held.begin(), held.end(), inode), held.end());

  // A copy held elsewhere keeps the other end; the last close ends it.
  UniqueFd copy(::dup(accepted.get()));
  accepted = UniqueFd();
  EXPECT_EQ(unixPeerInode(client.get()), inode);
  copy = UniqueFd();
  EXPECT_EQ(unixPeerInode(client.get()), 0u);
  EXPECT_FALSE(holdsSocket(::getpid(), inode));
  EXPECT_TRUE(socketsHeldBy(::getpid() + 1000000).empty());  // no such process
}

}  // namespace
}  // namespace pagewick::platform

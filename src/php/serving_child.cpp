#include "php/serving_child.h"

#include <poll.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/child_process.h"
#include "platform/process_table.h"
#include "platform/socket_peer.h"

namespace pagewick::php {
namespace {

// Whether every holder of the other end has closed it: this end then reads its end and is
// hung up both ways (this side shut its writing once the request had gone out).
bool otherEndClosed(int socket) {
  pollfd watch{socket, POLLIN | POLLRDHUP, 0};
  return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

// Which child of a master holds which socket, looked up once for the many pages that ask
// at about the same moment (64 one-second pages all ask at their 250th millisecond), and
// looked up again when asked for a socket it does not know, or after a moment.
class Holders {
 public:
  std::optional<pid_t> of(pid_t master, std::uint64_t inode) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    Index& index = masters_[master];
    const auto found = index.holders.find(inode);
    if (found != index.holders.end() && now - index.made < kFresh) return found->second;
    if (found == index.holders.end() && now - index.made < kAgainAfter) return std::nullopt;
    index.holders.clear();
    for (const pid_t child : platform::childrenOf(master))
      for (const std::uint64_t socket : platform::socketsHeldBy(child)) index.holders[socket] = child;
    index.made = now;
    // Masters that ended leave nothing behind for long.
    if (masters_.size() > 64) std::erase_if(masters_, [&](const auto& entry) { return now - entry.second.made > kFresh; });
    const auto again = index.holders.find(inode);
    return again == index.holders.end() ? std::nullopt : std::optional<pid_t>(again->second);
  }

 private:
  static constexpr std::chrono::milliseconds kFresh{100};
  static constexpr std::chrono::milliseconds kAgainAfter{5};
  struct Index {
    std::chrono::steady_clock::time_point made{};
    std::unordered_map<std::uint64_t, pid_t> holders;
  };
  std::mutex mutex_;
  std::unordered_map<pid_t, Index> masters_;
};

Holders& holders() {
  static Holders shared;
  return shared;
}

}  // namespace

ServingChild::State ServingChild::look() {
  if (pid_ != 0 && exit_ && platform::waitReadable(exit_.get(), std::chrono::milliseconds(0))) return State::Finished;
  const auto peer = platform::unixPeerInode(socket_);
  if (!peer) return State::Unknown;
  if (*peer == 0) {
    // Never taken, or taken and closed by every holder since.
    if (peer_ != 0 || otherEndClosed(socket_)) return State::Finished;
    return State::NotTaken;
  }
  if (peer_ == 0) {
    peer_ = *peer;
    const auto holder = holders().of(master_, peer_);
    // Taken, yet held by no child: the child has ended the request or ended, and a process
    // a page left behind holds a copy.
    if (!holder) return State::Finished;
    pid_ = *holder;
    exit_ = platform::openProcessHandle(pid_);
    return State::Serving;
  }
  return platform::holdsSocket(pid_, peer_) ? State::Serving : State::Finished;
}

}  // namespace pagewick::php

#include "php/serving_child.h"

#include <poll.h>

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
    const auto children = platform::childrenOf(master_);
    const auto holder = platform::holderOf(children, peer_);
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

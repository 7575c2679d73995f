#pragma once
// Which php-cgi child serves one FastCGI connection, and whether it still does. A child
// takes its connection from the listening socket it shares with its brothers, so nothing on
// the connection says which child it is; the kernel names the socket at the other end, and
// /proc which child holds it. Looked at only where it matters (a page whose client has gone,
// one that has run a while, one that runs on after its answer), never for every page.
#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/unique_fd.h"

namespace pagewick::php {

class ServingChild {
 public:
  // `socket` is Pagewick's end of the connection, `master` the php-cgi master whose children
  // take connections from the socket it was made on. Both stay the caller's.
  ServingChild(int socket, pid_t master) noexcept : socket_(socket), master_(master) {}

  enum class State {
    NotTaken,  // no child has taken the connection yet
    Serving,   // a child holds it: pid() says which
    Finished,  // the child has let it go (ended the request, or ended), whoever else holds a copy
    Unknown,   // the kernel does not say (no socket diagnostics)
  };
  // Looks again: a few system calls, and a look at the children's descriptors until the
  // child is known.
  State look();

  // The child, once known; 0 before.
  pid_t pid() const noexcept { return pid_; }
  // Readable once the child has ended; -1 until the child is known.
  int exitNotifier() const noexcept { return exit_.get(); }

 private:
  int socket_;
  pid_t master_;
  std::uint64_t peer_ = 0;  // the child's end, once taken
  pid_t pid_ = 0;
  platform::UniqueFd exit_;
};

}  // namespace pagewick::php

#pragma once
#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"

namespace pagewick::platform {

struct SocketError : std::runtime_error {
  SocketError(const std::string& what, int errorNumber) : std::runtime_error(what), error(errorNumber) {}
  int error;  // the errno value
};

// A close-on-exec Unix stream socket bound to `path` and listening with the largest
// backlog the system allows. Throws SocketError.
UniqueFd listenOnUnixSocket(const std::string& path);

// A close-on-exec Unix stream socket connected to `path`. Throws SocketError; its `error`
// is ECONNREFUSED when nothing listens there any more and ENOENT when the file is gone.
UniqueFd connectToUnixSocket(const std::string& path);

}  // namespace pagewick::platform

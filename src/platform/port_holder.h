#pragma once
// Who holds a TCP port, as /proc tells it.
#include <string>

namespace pagewick::platform {

// The program listening on TCP `port` (IPv4 or IPv6) as "NAME (pid N)", e.g. "nginx
// (pid 812)"; empty when /proc does not tell (no such listener, or one of another user whose
// descriptors this process may not read).
std::string portHolder(int port);

}  // namespace pagewick::platform

#pragma once
#include <cstddef>

namespace pagewick::http {

// Raises the soft limit of open descriptors to the hard limit, once per process, and
// returns the soft limit then in force.
std::size_t raiseDescriptorLimit();

// Every connection may hold, besides its socket, a file it sends or a spooled body, the
// socket to PHP and a pipe or two: 5 descriptors in all. 64 stay for the program itself
// (its listener, the log, PHP's manager, libraries). With 20000 descriptors that is 3987.
std::size_t connectionCapFor(std::size_t descriptorLimit) noexcept;

}  // namespace pagewick::http

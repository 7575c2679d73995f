#include "http/connection_cap.h"

#include <sys/resource.h>

namespace pagewick::http {
namespace {
constexpr std::size_t kDescriptorsPerConnection = 5;
constexpr std::size_t kDescriptorsForTheProgram = 64;
}  // namespace

std::size_t raiseDescriptorLimit() {
  static const std::size_t limit = [] {
    rlimit nofile{};
    if (::getrlimit(RLIMIT_NOFILE, &nofile) != 0) return std::size_t{1024};
    if (nofile.rlim_cur < nofile.rlim_max) {
      rlimit raised = nofile;
      raised.rlim_cur = nofile.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) nofile = raised;
    }
    return nofile.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(nofile.rlim_cur);
  }();
  return limit;
}

std::size_t connectionCapFor(std::size_t descriptorLimit) noexcept {
  if (descriptorLimit <= kDescriptorsForTheProgram + kDescriptorsPerConnection) return 1;
  return (descriptorLimit - kDescriptorsForTheProgram) / kDescriptorsPerConnection;
}

}  // namespace pagewick::http

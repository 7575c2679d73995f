#pragma once
// The names this machine answers to. A request whose Host names anything else is refused:
// a web page the developer visits could otherwise point a name of its own at 127.0.0.1
// (DNS rebinding) and read every local page through the developer's browser.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace pagewick::site {

class LocalNames {
 public:
  // `hostsFile` is read at once and again whenever it has changed when a name is not found
  // (a line added for a project's name takes effect at the next request).
  explicit LocalNames(std::filesystem::path hostsFile = "/etc/hosts", std::string machineName = thisMachinesName());
  LocalNames(const LocalNames&) = delete;
  LocalNames& operator=(const LocalNames&) = delete;

  enum class Kind {
    Foreign,          // no name of this machine's
    AddressLiteral,   // an IP address, not the loopback's
    LoopbackLiteral,  // 127.x.x.x or [::1]
    ThisMachine,      // localhost, NAME.localhost, the machine's name, NAME.local, /etc/hosts
  };
  // `host` as the request sent it (a Host header or an absolute target's host), with or
  // without its port, in any letter case, with or without a final dot. No host at all (an
  // HTTP/1.0 request) is this machine's: such a request cannot come from a rebound name.
  Kind classify(std::string_view host);

  // The line a refused request is answered with.
  std::string refusal(std::string_view host) const;

  static std::string thisMachinesName();

 private:
  bool known(const std::string& name);
  void readHosts();

  const std::filesystem::path hostsFile_;
  const std::string machineName_;  // lower case
  std::mutex mutex_;
  std::set<std::string> hostsNames_;  // lower case, without a final dot
  struct timespec hostsTime_ {};
  ino_t hostsInode_ = 0;
};

}  // namespace pagewick::site

#pragma once
// Notices changes to what PHP is made of: the php-cgi program (through its links), the
// php.ini it loads and the files of its scan folders.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "php/xdebug_setup.h"
#include "platform/unique_fd.h"

namespace pagewick::php {

class PhpConfigWatch {
 public:
  PhpConfigWatch();  // throws std::system_error

  // Watches `program` and what PHP reports it loads when run from `folder` (which must
  // hold no php.ini of its own), with `iniArguments` as the options that choose php.ini.
  void watchPhp(const std::filesystem::path& program, const std::vector<std::string>& iniArguments,
                const std::filesystem::path& folder);

  // An empty `name` watches every file of `folder`.
  void add(const std::filesystem::path& folder, const std::string& name);
  // The link chain from `program` to the file it finally names: switching a link (Debian's
  // alternatives) changes the binary as much as replacing it does.
  void addProgram(std::filesystem::path program);
  // Starts watching; folders that do not exist are left out.
  void arm();

  // Readable when events wait.
  int fd() const noexcept { return inotify_.get(); }
  // Reads the events that are waiting; true when one of them touched a watched file.
  bool absorb();

  std::vector<std::filesystem::path> paths() const;
  // The auto_prepend_file PHP's configuration names, as watchPhp found it; empty for none.
  const std::string& configuredPrependFile() const noexcept { return prependFile_; }
  // What PHP's configuration says of Xdebug, as watchPhp found it.
  const XdebugFacts& xdebug() const noexcept { return xdebug_; }

 private:
  struct Wanted {
    bool anyName = false;
    std::set<std::string> names;
  };
  platform::UniqueFd inotify_;
  std::map<std::filesystem::path, Wanted> wanted_;
  std::map<int, const Wanted*> byDescriptor_;
  std::string prependFile_;
  XdebugFacts xdebug_;
};

}  // namespace pagewick::php

#include "php/php_config_watch.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/child_process.h"
#include "platform/process_spawn.h"

namespace pagewick::php {
namespace {

using Clock = std::chrono::steady_clock;

// Where php-cgi takes its configuration from, as its own information page says.
struct IniLocations {
  std::string searchFolder;  // "Configuration File (php.ini) Path"
  std::string loadedFile;    // "Loaded Configuration File"; empty for none
  std::string scanFolders;   // "Scan this dir for additional .ini files", ':'-separated
  std::string prependFile;   // the auto_prepend_file directive's value; empty for none
  std::string extensionFolder;  // extension_dir
  bool xdebugLoaded = false;    // the page has Xdebug's section
};

// A directive's value in the page's table, whose rows read
// <tr><td class="e">NAME</td><td class="v">LOCAL</td><td class="v">MASTER</td></tr>, with
// <i>no value</i> for none; the master value (php.ini's, before any script changes it).
std::string directiveValue(const std::string& page, const std::string& name) {
  const std::string row = "<td class=\"e\">" + name + "</td>";
  const std::string cell = "<td class=\"v\">";
  auto at = page.find(row);
  if (at == std::string::npos) return {};
  at = page.find(cell, at + row.size());
  if (at != std::string::npos) at = page.find(cell, at + cell.size());
  if (at == std::string::npos) return {};
  at += cell.size();
  std::string value = page.substr(at, page.find('<', at) - at);
  // The page escapes what HTML would read otherwise, and writes a blank as &nbsp;.
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    bool replaced = false;
    for (const auto& [entity, c] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                                    {"&quot;", '"'}, {"&#039;", '\''}, {"&nbsp;", ' '}}) {
      if (std::string_view(value).substr(i, entity.size()) == entity) {
        decoded += c;
        i += entity.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) decoded += value[i];
  }
  return decoded;
}

std::string infoValue(const std::string& page, const std::string& label) {
  // Rows read <tr><td class="e">LABEL </td><td class="v">VALUE </td></tr>.
  const auto at = page.find(">" + label + " <");
  if (at == std::string::npos) return {};
  const std::string marker = "class=\"v\">";
  const auto start = page.find(marker, at);
  if (start == std::string::npos) return {};
  const auto from = start + marker.size();
  const auto end = page.find('<', from);
  std::string value = page.substr(from, end == std::string::npos ? std::string::npos : end - from);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value == "(none)" ? std::string() : value;
}

IniLocations queryIniLocations(const std::filesystem::path& program, const std::vector<std::string>& iniArguments,
                               const std::filesystem::path& folder) {
  platform::Pipe pipe = platform::makePipe();
  platform::SpawnRequest request;
  request.argv = {program.string()};
  request.argv.insert(request.argv.end(), iniArguments.begin(), iniArguments.end());
  request.argv.push_back("-i");
  request.environment = platform::cleanEnvironment({});
  request.output = pipe.writeEnd.get();
  request.workingFolder = folder.string();
  platform::ChildProcess child(request, {});
  pipe.writeEnd.reset();

  std::string page;
  char buffer[16384];
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (!platform::waitReadable(pipe.readEnd.get(), std::chrono::milliseconds(500))) continue;
    const ssize_t n = ::read(pipe.readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    page.append(buffer, static_cast<std::size_t>(n));
  }
  // Dropping the child kills it should it hang, and reaps it.
  return IniLocations{infoValue(page, "Configuration File (php.ini) Path"), infoValue(page, "Loaded Configuration File"),
                      infoValue(page, "Scan this dir for additional .ini files"),
                      directiveValue(page, "auto_prepend_file"), directiveValue(page, "extension_dir"),
                      page.find("name=\"module_xdebug\"") != std::string::npos};
}

}  // namespace

PhpConfigWatch::PhpConfigWatch() : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (!inotify_) throw std::system_error(errno, std::generic_category(), "inotify_init1");
}

void PhpConfigWatch::watchPhp(const std::filesystem::path& program, const std::vector<std::string>& iniArguments,
                              const std::filesystem::path& folder) {
  addProgram(program);
  add(program.parent_path(), "php.ini");
  IniLocations ini;
  try {
    ini = queryIniLocations(program, iniArguments, folder);
  } catch (const platform::SpawnError&) {
    // No php-cgi there yet: watching its place is all there is to do, and installing it
    // is the change that matters.
    return;
  }
  prependFile_ = ini.prependFile;
  xdebug_ = XdebugFacts{ini.xdebugLoaded, ini.scanFolders, ini.extensionFolder};
  add(ini.searchFolder, "php.ini");
  if (!ini.loadedFile.empty()) {
    const std::filesystem::path loaded(ini.loadedFile);
    add(loaded.parent_path(), loaded.filename().string());
  }
  std::string_view scan = ini.scanFolders;
  while (!scan.empty()) {
    const auto colon = scan.find(':');
    add(std::filesystem::path(scan.substr(0, colon)), "");
    scan = colon == std::string_view::npos ? std::string_view() : scan.substr(colon + 1);
  }
}

void PhpConfigWatch::add(const std::filesystem::path& folder, const std::string& name) {
  if (folder.empty()) return;
  auto& wanted = wanted_[folder.lexically_normal()];
  if (name.empty()) wanted.anyName = true;
  else wanted.names.insert(name);
}

void PhpConfigWatch::addProgram(std::filesystem::path program) {
  for (int hop = 0; hop < 40; ++hop) {
    add(program.parent_path(), program.filename().string());
    std::error_code ec;
    if (!std::filesystem::is_symlink(program, ec)) return;
    const auto target = std::filesystem::read_symlink(program, ec);
    if (ec) return;
    program = (target.is_absolute() ? target : program.parent_path() / target).lexically_normal();
  }
}

void PhpConfigWatch::arm() {
  // Folders are watched, not the files: editors and package managers replace a file by
  // renaming another over it.
  for (const auto& [folder, wanted] : wanted_) {
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(),
                                       IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    if (wd >= 0) byDescriptor_[wd] = &wanted;
  }
}

bool PhpConfigWatch::absorb() {
  bool touched = false;
  alignas(inotify_event) char buffer[8192];
  while (true) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n <= 0) return touched;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        touched = true;  // events were lost: assume the worst
        continue;
      }
      const auto found = byDescriptor_.find(event->wd);
      if (found == byDescriptor_.end() || event->len == 0) continue;
      if (found->second->anyName || found->second->names.count(event->name)) touched = true;
    }
  }
}

std::vector<std::filesystem::path> PhpConfigWatch::paths() const {
  std::vector<std::filesystem::path> result;
  for (const auto& [folder, wanted] : wanted_) {
    if (wanted.anyName) result.push_back(folder);
    for (const auto& name : wanted.names) result.push_back(folder / name);
  }
  return result;
}

}  // namespace pagewick::php

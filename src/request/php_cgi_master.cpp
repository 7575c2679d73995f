#include "request/php_cgi_master.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "platform/process_group.h"
#include "platform/process_spawn.h"
#include "platform/unix_socket.h"
#include "request/line_splitter.h"

namespace pagewick::request {
namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// A master that dies this soon after its start is started again only after this much
// time, so that a configuration php-cgi cannot start with does not become a busy loop.
constexpr auto kRestartSpacing = std::chrono::seconds(1);
// Editors and package upgrades change several files in a row: restart once they are done.
constexpr auto kConfigSettle = std::chrono::milliseconds(200);
// php-cgi's master ends its children and itself at once on SIGTERM.
constexpr std::chrono::milliseconds kTerminateGrace{3000};

std::string errorText(int error) { return std::strerror(error); }

// Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link it.
int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

// Waits until `fd` is readable or `limit` passes; true when readable.
bool waitReadable(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd watch{fd, POLLIN, 0};
    const int r = ::poll(&watch, 1, static_cast<int>(left.count()) + 1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

void drainEventFd(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

std::filesystem::path phpIniBeside(const std::filesystem::path& program) {
  return program.parent_path() / "php.ini";
}

// The options that choose php.ini. php-cgi looks in its working folder first, so it always
// runs in the private folder, where no php.ini ever is; a php.ini beside the program wins,
// as it did beside php.exe; otherwise php-cgi falls back to the system's.
std::vector<std::string> iniArguments(const std::filesystem::path& program) {
  std::error_code ec;
  const auto ini = phpIniBeside(program);
  if (std::filesystem::is_regular_file(ini, ec)) return {"-c", ini.string()};
  return {};
}

// Where php-cgi takes its configuration from, as its own information page says.
struct IniLocations {
  std::string searchFolder;  // "Configuration File (php.ini) Path"
  std::string loadedFile;    // "Loaded Configuration File"; empty for none
  std::string scanFolders;   // "Scan this dir for additional .ini files", ':'-separated
};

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

IniLocations queryIniLocations(const std::filesystem::path& program, const std::filesystem::path& folder) {
  platform::Pipe pipe = platform::makePipe();
  platform::SpawnRequest request;
  request.argv = {program.string()};
  for (auto& a : iniArguments(program)) request.argv.push_back(std::move(a));
  request.argv.push_back("-i");
  request.environment = platform::environmentWith({});
  request.output = pipe.writeEnd.get();
  request.workingFolder = folder.string();
  const pid_t pid = platform::spawnProcess(request);
  pipe.writeEnd.reset();

  std::string page;
  char buffer[16384];
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (!waitReadable(pipe.readEnd.get(), std::chrono::milliseconds(500))) continue;
    const ssize_t n = ::read(pipe.readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    page.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGKILL);  // a no-op unless it hung
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return IniLocations{infoValue(page, "Configuration File (php.ini) Path"), infoValue(page, "Loaded Configuration File"),
                      infoValue(page, "Scan this dir for additional .ini files")};
}


}  // namespace

// One master process with its socket. Ended when the last holder lets it go: the master
// object while it is the one serving, and each lease of a request on it.
struct PhpCgiMaster::Lease::Generation {
  unsigned number = 0;
  std::string socketPath;
  pid_t pid = -1;
  UniqueFd pidfd;  // readable once the master has exited
  Clock::time_point started = Clock::now();
  std::mutex endMutex;
  bool ended = false;

  Generation() = default;
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;
  ~Generation() { end(); }

  // Ends the master and every process of its group: the children it forked stay in it,
  // idle or running a page, and so do children orphaned by a master that was killed.
  void end() noexcept {
    std::lock_guard lock(endMutex);
    if (std::exchange(ended, true)) return;
    // `pid` itself stays as it is: leases read it without a lock.
    if (pid > 0) {
      // The pid stays ours until it is reaped below, so no kill can reach a stranger.
      ::kill(pid, SIGTERM);
      if (!pidfd || !waitReadable(pidfd.get(), kTerminateGrace)) ::kill(pid, SIGKILL);
      if (pidfd) waitReadable(pidfd.get(), kTerminateGrace);
      // The master signals its children but does not wait for them, and once it is gone
      // they are nobody's to wait for: wait here until every one has ended, so that none
      // outlives the master object.
      platform::killProcessGroupAndWait(pid, kTerminateGrace);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      pidfd.reset();
    }
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
  }
};

pid_t PhpCgiMaster::Lease::masterPid() const noexcept { return generation_ ? generation_->pid : 0; }

// Watches PHP's binary, php.ini and scan folder for changes. Folders are watched, not the
// files: editors and package managers replace a file by renaming another over it.
class PhpCgiMaster::ConfigWatch {
 public:
  ConfigWatch() : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (!inotify_) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  }

  // An empty `name` watches every file of `folder`.
  void add(const std::filesystem::path& folder, const std::string& name) {
    if (folder.empty()) return;
    auto& wanted = wanted_[folder.lexically_normal()];
    if (name.empty()) wanted.anyName = true;
    else wanted.names.insert(name);
  }

  // The link chain from `program` to the file it finally names: switching a link (Debian's
  // alternatives) changes the binary as much as replacing it does.
  void addProgram(std::filesystem::path program) {
    for (int hop = 0; hop < 40; ++hop) {
      add(program.parent_path(), program.filename().string());
      std::error_code ec;
      if (!std::filesystem::is_symlink(program, ec)) return;
      const auto target = std::filesystem::read_symlink(program, ec);
      if (ec) return;
      program = (target.is_absolute() ? target : program.parent_path() / target).lexically_normal();
    }
  }

  // Starts watching; folders that do not exist are left out.
  void arm() {
    for (const auto& [folder, wanted] : wanted_) {
      const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(),
                                         IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                             IN_ONLYDIR);
      if (wd >= 0) byDescriptor_[wd] = &wanted;
    }
  }

  int fd() const noexcept { return inotify_.get(); }

  // Reads the events that are waiting; true when one of them touched a watched file.
  bool absorb() {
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

  std::vector<std::filesystem::path> paths() const {
    std::vector<std::filesystem::path> result;
    for (const auto& [folder, wanted] : wanted_) {
      if (wanted.anyName) result.push_back(folder);
      for (const auto& name : wanted.names) result.push_back(folder / name);
    }
    return result;
  }

 private:
  struct Wanted {
    bool anyName = false;
    std::set<std::string> names;
  };
  UniqueFd inotify_;
  std::map<std::filesystem::path, Wanted> wanted_;
  std::map<int, const Wanted*> byDescriptor_;
};

// Reads what every php-cgi process writes to its standard error, on a thread of its own so
// that no process ever blocks on a full pipe.
class PhpCgiMaster::StderrReader {
 public:
  StderrReader(UniqueFd readEnd, LineCallback onLine)
      : readEnd_(std::move(readEnd)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onLine_(std::move(onLine)) {
    if (!stop_) throw std::system_error(errno, std::generic_category(), "eventfd");
    ::fcntl(readEnd_.get(), F_SETFL, ::fcntl(readEnd_.get(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~StderrReader() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  StderrReader(const StderrReader&) = delete;
  StderrReader& operator=(const StderrReader&) = delete;

 private:
  void run() noexcept {
    LineSplitter lines([this](std::string_view line) {
      if (!onLine_) return;
      try {
        onLine_(line);
      } catch (...) {
        // A failing log must not end the reading, or php-cgi would block on a full pipe.
      }
    });
    char buffer[8192];
    bool stopping = false;
    while (true) {
      pollfd watch[2] = {{readEnd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      // Once told to stop, take only what is already there: a process that escaped the
      // group (a page's background job) may hold the write end for ever.
      if (::poll(watch, 2, stopping ? 0 : -1) < 0 && errno != EINTR) break;
      if (watch[1].revents & POLLIN) stopping = true;
      const ssize_t n = ::read(readEnd_.get(), buffer, sizeof buffer);
      if (n > 0) {
        lines.add(std::string_view(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR) || stopping) break;
    }
    lines.finish();
  }

  UniqueFd readEnd_;
  UniqueFd stop_;
  LineCallback onLine_;
  std::thread thread_;
};

PhpCgiMaster::PhpCgiMaster(Options options)
    : options_(std::move(options)),
      program_(std::filesystem::absolute(options_.phpCgi).lexically_normal()),
      folder_("pagewick-php"),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (options_.children < 1) options_.children = 1;
  platform::Pipe pipe = platform::makePipe();
  stderrWriteEnd_ = std::move(pipe.writeEnd);
  stderrReader_ = std::make_unique<StderrReader>(std::move(pipe.readEnd), options_.onStderrLine);
  refreshWatch();
  try {
    currentGeneration();
  } catch (const std::exception& e) {
    notice(std::string("php-cgi could not be started: ") + e.what());
  }
  supervisor_ = std::thread([this] { superviseLoop(); });
}

PhpCgiMaster::~PhpCgiMaster() { stop(); }

void PhpCgiMaster::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wakeSupervisor();
  if (supervisor_.joinable()) supervisor_.join();

  std::vector<std::shared_ptr<Generation>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : everyGeneration_)
      if (auto generation = weak.lock()) all.push_back(std::move(generation));
    current_.reset();
    retired_.clear();
  }
  // Leases still held (a request thread that outlives the server) keep their generation
  // object, but not its processes.
  for (const auto& generation : all) generation->end();
  all.clear();
  // The sockets' folder goes now too; the object may outlive this call until the program
  // ends, and then nothing removes it.
  std::error_code ignored;
  std::filesystem::remove_all(folder_.path(), ignored);

  stderrWriteEnd_.reset();
  stderrReader_.reset();
}

void PhpCgiMaster::notice(const std::string& message) const {
  if (!options_.onNotice) return;
  try {
    options_.onNotice(message);
  } catch (...) {
    // The log failing is no reason to stop serving.
  }
}

void PhpCgiMaster::wakeSupervisor() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

std::shared_ptr<PhpCgiMaster::Generation> PhpCgiMaster::startGeneration() {
  auto generation = std::make_shared<Generation>();
  {
    std::lock_guard lock(mutex_);
    generation->number = nextNumber_++;
  }
  generation->socketPath = (folder_.path() / ("php-" + std::to_string(generation->number) + ".sock")).string();
  // Only php-cgi keeps the listening socket: once it and its children are gone, a
  // connection is refused instead of waiting in a queue nobody reads.
  const UniqueFd listening = platform::listenOnUnixSocket(generation->socketPath);

  platform::SpawnRequest request;
  request.argv = {program_.string()};
  for (auto& a : iniArguments(program_)) request.argv.push_back(std::move(a));
  request.environment = platform::environmentWith(
      {"PHP_FCGI_CHILDREN=" + std::to_string(options_.children), "PHP_FCGI_MAX_REQUESTS=1"});
  request.input = listening.get();  // a socket on standard input makes php-cgi serve FastCGI
  request.error = stderrWriteEnd_.get();
  request.workingFolder = folder_.path().string();
  // In a group of its own: the terminal's signals do not reach it, and the master's
  // SIGTERM handler, which signals its whole group, cannot reach Pagewick.
  request.ownProcessGroup = true;
  generation->pid = platform::spawnProcess(request);
  generation->started = Clock::now();
  generation->pidfd = UniqueFd(openPidFd(generation->pid));
  if (!generation->pidfd) throw std::system_error(errno, std::generic_category(), "pidfd_open");
  return generation;
}

std::shared_ptr<PhpCgiMaster::Generation> PhpCgiMaster::currentGeneration() {
  std::lock_guard start(startMutex_);
  bool configChanged = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw PhpCgiUnavailable("php-cgi is shutting down");
    // Taking the events here, not only on the supervisor's thread, lets the very next
    // request see a change that was saved before it came.
    if (configWatch_ && configWatch_->absorb()) configStale_ = true;
    if (current_ && !configStale_) return current_;
    configChanged = current_ && configStale_;
  }

  std::shared_ptr<Generation> generation;
  try {
    generation = startGeneration();
  } catch (const std::exception& e) {
    if (!configChanged) throw;
    // The master there still runs with the configuration it had: better than none. The
    // next change of the files tries again.
    std::shared_ptr<Generation> still;
    {
      std::lock_guard lock(mutex_);
      configStale_ = false;
      watchStale_ = true;
      still = current_;
    }
    wakeSupervisor();
    if (!still) throw;
    notice(std::string("PHP's configuration changed, but php-cgi could not be started again: ") + e.what());
    return still;
  }
  std::shared_ptr<Generation> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(current_, generation);
    everyGeneration_.push_back(generation);
    std::erase_if(everyGeneration_, [](const auto& weak) { return weak.expired(); });
    if (previous) retired_.push_back(std::move(previous));
    if (configStale_) watchStale_ = true;  // the files in use may have moved
    configStale_ = false;
  }
  wakeSupervisor();
  if (configChanged)
    notice("PHP's configuration changed; php-cgi started again (pid " + std::to_string(generation->pid) + ")");
  return generation;
}

void PhpCgiMaster::retire(const std::shared_ptr<Generation>& generation) {
  {
    std::lock_guard lock(mutex_);
    if (current_ != generation) return;
    retired_.push_back(std::move(current_));
    current_.reset();
  }
  wakeSupervisor();
}

PhpCgiMaster::Connection PhpCgiMaster::connect() {
  const auto deadline = Clock::now() + options_.connectPatience;
  std::string failure;
  while (true) {
    std::shared_ptr<Generation> generation;
    try {
      generation = currentGeneration();
    } catch (const PhpCgiUnavailable&) {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (generation) {
      try {
        return Connection{platform::connectToUnixSocket(generation->socketPath), Lease(generation)};
      } catch (const platform::SocketError& e) {
        failure = e.what();
        if (e.error != ECONNREFUSED && e.error != ENOENT) throw PhpCgiUnavailable(failure);
        // Nobody holds the listening socket any more: the master and its children are gone.
        retire(generation);
        notice("php-cgi (pid " + std::to_string(generation->pid) + ") refused connections; starting it again");
      }
    }
    if (Clock::now() >= deadline) throw PhpCgiUnavailable("php-cgi cannot be started: " + failure);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

pid_t PhpCgiMaster::masterPid() const {
  std::lock_guard lock(mutex_);
  return current_ ? current_->pid : 0;
}

std::vector<std::filesystem::path> PhpCgiMaster::watchedPaths() const {
  std::lock_guard lock(mutex_);
  return configWatch_ ? configWatch_->paths() : std::vector<std::filesystem::path>{};
}

void PhpCgiMaster::refreshWatch() {
  std::unique_ptr<ConfigWatch> watch;
  try {
    watch = std::make_unique<ConfigWatch>();
    watch->addProgram(program_);
    watch->add(program_.parent_path(), "php.ini");
    const IniLocations ini = queryIniLocations(program_, folder_.path());
    watch->add(ini.searchFolder, "php.ini");
    if (!ini.loadedFile.empty()) {
      const std::filesystem::path loaded(ini.loadedFile);
      watch->add(loaded.parent_path(), loaded.filename().string());
    }
    std::string_view scan = ini.scanFolders;
    while (!scan.empty()) {
      const auto colon = scan.find(':');
      watch->add(std::filesystem::path(scan.substr(0, colon)), "");
      scan = colon == std::string_view::npos ? std::string_view() : scan.substr(colon + 1);
    }
    watch->arm();
  } catch (const std::exception& e) {
    notice(std::string("changes to PHP's configuration will not be noticed: ") + e.what());
    return;
  }
  std::lock_guard lock(mutex_);
  // What the old watch saw while the new one was being set up still counts.
  if (configWatch_ && configWatch_->absorb()) configStale_ = true;
  configWatch_ = std::move(watch);
}

void PhpCgiMaster::superviseLoop() {
  std::optional<Clock::time_point> restartAt;
  while (true) {
    std::shared_ptr<Generation> watched;
    std::vector<std::shared_ptr<Generation>> letGo;
    bool refresh = false;
    bool stale = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      watched = current_;
      letGo.swap(retired_);
      refresh = std::exchange(watchStale_, false);
    }
    letGo.clear();  // ends the masters no request holds any more; outside the lock
    if (refresh) refreshWatch();

    int inotifyFd = -1;
    {
      std::lock_guard lock(mutex_);
      inotifyFd = configWatch_ ? configWatch_->fd() : -1;  // only this thread replaces it
      stale = configStale_;
    }
    if (stale && !restartAt) restartAt = Clock::now() + kConfigSettle;

    pollfd fds[3] = {{wake_.get(), POLLIN, 0}, {inotifyFd, POLLIN, 0}, {watched ? watched->pidfd.get() : -1, POLLIN, 0}};
    int timeout = -1;
    if (restartAt)
      timeout = static_cast<int>(
          std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*restartAt - Clock::now()).count() + 1));
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      notice("php-cgi's supervisor stopped: " + errorText(errno));
      return;
    }
    if (fds[0].revents & POLLIN) drainEventFd(wake_.get());
    if (fds[1].revents & POLLIN) {
      std::lock_guard lock(mutex_);
      if (configWatch_ && configWatch_->absorb()) {
        configStale_ = true;
        restartAt = Clock::now() + kConfigSettle;
      }
    }
    if (fds[2].revents & POLLIN) {
      bool wasCurrent = false;
      {
        std::lock_guard lock(mutex_);
        wasCurrent = current_ == watched;
      }
      if (wasCurrent) {
        retire(watched);
        notice("php-cgi (pid " + std::to_string(watched->pid) + ") ended; starting it again");
        const auto earliest = std::max(Clock::now(), watched->started + kRestartSpacing);
        restartAt = restartAt ? std::min(*restartAt, earliest) : earliest;
      }
    }
    watched.reset();
    if (restartAt && Clock::now() >= *restartAt) {
      restartAt.reset();
      try {
        currentGeneration();
      } catch (const PhpCgiUnavailable&) {
        return;
      } catch (const std::exception& e) {
        notice(std::string("php-cgi could not be started: ") + e.what());
      }
    }
  }
}

}  // namespace pagewick::request

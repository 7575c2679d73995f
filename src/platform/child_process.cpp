#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/deadline_poll.h"
#include "platform/process_group.h"
#include "platform/process_table.h"

namespace pagewick::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// What the report pipe carries, each a single write: a step that failed before exec, or the
// pid of the child a keeper started.
struct Report {
  int kind;  // kFailed or kStarted
  int first;
  int second;
};
constexpr int kFailed = 1;
constexpr int kStarted = 2;

// Between fork and exec only async-signal-safe calls: the other threads' locks may be held
// by nobody in the child. Reports the failing step's errno on `report` and exits.
[[noreturn]] void execChild(const SpawnRequest& request, const ChildProcess::Options& options, pid_t parent,
                            int report, char* const* argv, char* const* envp, const char* program) {
  auto fail = [report](int step) {
    const Report failed{kFailed, step, errno};
    [[maybe_unused]] const ssize_t n = ::write(report, &failed, sizeof failed);
    ::_exit(127);
  };
  if (options.ownProcessGroup && ::setpgid(0, 0) != 0) fail(1);
  if (options.parentDeathSignal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, options.parentDeathSignal) != 0) fail(2);
    // The parent may have ended before the line above: then nobody will send it.
    if (::getppid() != parent) ::_exit(127);
  }
  // A blocked or ignored signal survives exec: the HTTP server ignores SIGPIPE, and a
  // child must not inherit that.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int sources[] = {request.input, request.output, request.error};
  for (int target = 0; target < 3; ++target) {
    int source = sources[target];
    if (source < 0) {
      source = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (source < 0) fail(3);
    }
    if (source == target) {
      // dup2 onto itself would keep close-on-exec.
      if (::fcntl(target, F_SETFD, 0) != 0) fail(4);
    } else if (::dup2(source, target) < 0) {
      fail(4);
    }
  }
  // The report pipe is close-on-exec and stays open until exec; nothing else reaches the
  // child.
  if (report > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report) - 1, 0u) != 0) fail(5);
  if (::syscall(SYS_close_range, static_cast<unsigned>(report) + 1, ~0u, 0u) != 0) fail(5);
  if (!request.workingFolder.empty() && ::chdir(request.workingFolder.c_str()) != 0) fail(6);
  ::execve(program, argv, envp);
  fail(7);
  ::_exit(127);
}

// The keeper's own part, after fork and never exec: async-signal-safe calls only, and no
// memory of its own but its stack.
namespace keeper {

// Reads a small /proc file into `buffer`; its length, 0 when it cannot be read.
std::size_t readSmallFile(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t length = 0;
  while (length < size) {
    const ssize_t n = ::read(fd, buffer + length, size - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return length;
}

// "/proc/PID/task/PID/children" for `pid`, written into `path`.
void childrenPath(pid_t pid, char* path) {
  char digits[16];
  int count = 0;
  for (unsigned long value = static_cast<unsigned long>(pid); count == 0 || value > 0; value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);
  char* at = path;
  for (const char* part = "/proc/"; *part; ++part) *at++ = *part;
  for (int i = count; i-- > 0;) *at++ = digits[i];
  for (const char* part = "/task/"; *part; ++part) *at++ = *part;
  for (int i = count; i-- > 0;) *at++ = digits[i];
  for (const char* part = "/children"; *part; ++part) *at++ = *part;
  *at = '\0';
}

// Kills every process below this one, again and again as their orphans fall back to it,
// reaps them, then ends. Bounded: where /proc cannot list them, it gives up after a while.
[[noreturn]] void endEverythingBelow() {
  char path[64];
  childrenPath(::getpid(), path);
  const timespec pause{0, 5'000'000};
  for (int round = 0; round < 2000; ++round) {
    char list[4096];
    const std::size_t length = readSmallFile(path, list, sizeof list);
    pid_t pid = 0;
    for (std::size_t i = 0; i <= length; ++i) {
      if (i < length && list[i] >= '0' && list[i] <= '9') {
        pid = pid * 10 + (list[i] - '0');
      } else if (pid > 0) {
        ::kill(pid, SIGKILL);
        pid = 0;
      }
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(0);
}

extern "C" void onOwnerEnded(int) { endEverythingBelow(); }

// The keeper: takes over everything `child` starts as a subreaper, and ends all of it once
// `child` has ended or the program (`owner`) has, however it ended.
[[noreturn]] void run(const SpawnRequest& request, const ChildProcess::Options& options, pid_t owner, int report,
                      char* const* argv, char* const* envp, const char* program) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaults, nullptr);
  struct sigaction ended {};
  ended.sa_handler = onOwnerEnded;
  sigfillset(&ended.sa_mask);
  ::sigaction(SIGTERM, &ended, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(127);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) ::_exit(127);
  if (::getppid() != owner) endEverythingBelow();
  const pid_t self = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const Report failed{kFailed, 8, errno};
    [[maybe_unused]] const ssize_t n = ::write(report, &failed, sizeof failed);
    ::_exit(127);
  }
  if (child == 0) {
    ChildProcess::Options direct = options;
    direct.keeper = false;
    execChild(request, direct, self, report, argv, envp, program);
  }
  const Report started{kStarted, child, 0};
  [[maybe_unused]] const ssize_t n = ::write(report, &started, sizeof started);
  // It holds nothing of the program's: a copy of a client's connection or of the listening
  // socket would keep them open after the program closed them.
  ::syscall(SYS_close_range, 0u, ~0u, 0u);
  // Reaps the orphans that fall back to it; the child itself stays unreaped until the keeper
  // ends, so that its pid is the program's to follow for as long as the keeper lives.
  while (true) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      ::_exit(0);
    }
    if (info.si_pid == child) endEverythingBelow();
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

}  // namespace keeper

const char* stepName(int step) {
  switch (step) {
    case 1: return "setpgid";
    case 2: return "prctl";
    case 3: return "open /dev/null";
    case 4: return "dup2";
    case 5: return "close_range";
    case 6: return "chdir";
    case 8: return "fork";
    default: return "exec";
  }
}

}  // namespace

bool waitReadable(int fd, std::chrono::milliseconds limit) { return pollUntil(fd, POLLIN, Clock::now() + limit) > 0; }

ChildProcess::ChildProcess(const SpawnRequest& request, const Options& options) {
  if (request.argv.empty() || request.argv.front().empty()) throw SpawnError("no program to start");
  // exec needs a path: only a name without "/" is looked up, as the shell would.
  const std::string& program = request.argv.front();
  if (program.find('/') == std::string::npos) throw SpawnError(program + ": not a path to a program");
  std::vector<char*> argv = pointersTo(request.argv);
  std::vector<char*> envp = pointersTo(request.environment);

  Pipe report = makePipe();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw SpawnError(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (options.keeper)
      keeper::run(request, options, parent, report.writeEnd.get(), argv.data(), envp.data(), program.c_str());
    execChild(request, options, parent, report.writeEnd.get(), argv.data(), envp.data(), program.c_str());
  }

  (options.keeper ? keeper_ : pid_) = pid;
  groupLeader_ = options.ownProcessGroup;
  report.writeEnd.reset();
  // The keeper says which child it started; the child, or the keeper, what failed. The pipe
  // ends once the child has exec'd and the keeper let go of it.
  Report got{};
  std::optional<Report> failed;
  while (true) {
    ssize_t n;
    do {
      n = ::read(report.readEnd.get(), &got, sizeof got);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof got)) break;
    if (got.kind == kStarted) pid_ = got.first;
    if (got.kind == kFailed) failed = got;
  }
  if (failed || pid_ <= 0) {
    const pid_t own = options.keeper ? keeper_ : pid_;
    while (own > 0 && ::waitpid(own, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    keeper_ = -1;
    throw SpawnError(program + ": " + stepName(failed ? failed->first : 8) + ": " +
                     std::strerror(failed ? failed->second : ECHILD));
  }
  // Not yet reaped, so the pid is still this child's.
  pidfd_ = openProcessHandle(pid_);
  if (!pidfd_) {
    const int openError = errno;
    end(std::chrono::milliseconds(0));
    throw SpawnError(std::string("pidfd_open: ") + std::strerror(openError));
  }
}

ChildProcess::~ChildProcess() { end(std::chrono::milliseconds(0)); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      keeper_(std::exchange(other.keeper_, -1)),
      groupLeader_(other.groupLeader_),
      pidfd_(std::move(other.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end(std::chrono::milliseconds(0));
    pid_ = std::exchange(other.pid_, -1);
    keeper_ = std::exchange(other.keeper_, -1);
    groupLeader_ = other.groupLeader_;
    pidfd_ = std::move(other.pidfd_);
  }
  return *this;
}

bool ChildProcess::hasExited() const {
  if (!pidfd_) return true;
  pollfd watch{pidfd_.get(), POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0;
}

void ChildProcess::signal(int signal, bool wholeGroup) const noexcept {
  if (pid_ <= 0) return;
  ::kill(wholeGroup && groupLeader_ ? -pid_ : pid_, signal);
}

void ChildProcess::end(std::chrono::milliseconds grace, bool wholeGroup) noexcept {
  if (pid_ <= 0) return;
  // Without a pidfd nothing tells whether it exited: it is ended all the same, so that the
  // wait below cannot last for ever.
  if (!pidfd_ || !hasExited()) {
    if (grace.count() > 0) {
      ::kill(pid_, SIGTERM);
      if (!waitReadable(pidfd_.get(), grace)) ::kill(pid_, SIGKILL);
    } else {
      ::kill(pid_, SIGKILL);
    }
  }
  if (wholeGroup && groupLeader_) killProcessGroupAndWait(pid_, std::chrono::milliseconds(3000));
  // A keeper ends what is left below it once the child has ended, and then itself; it reaps
  // the child, which is not this process's own.
  const pid_t own = keeper_ > 0 ? keeper_ : pid_;
  while (::waitpid(own, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  keeper_ = -1;
  pidfd_.reset();
}

}  // namespace pagewick::platform

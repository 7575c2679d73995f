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

// Between fork and exec only async-signal-safe calls: the other threads' locks may be held
// by nobody in the child. Reports the failing step's errno on `report` and exits.
[[noreturn]] void execChild(const SpawnRequest& request, const ChildProcess::Options& options, pid_t parent,
                            int report, char* const* argv, char* const* envp, const char* program) {
  auto fail = [report](int step) {
    const int error[2] = {step, errno};
    [[maybe_unused]] const ssize_t n = ::write(report, error, sizeof error);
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

const char* stepName(int step) {
  switch (step) {
    case 1: return "setpgid";
    case 2: return "prctl";
    case 3: return "open /dev/null";
    case 4: return "dup2";
    case 5: return "close_range";
    case 6: return "chdir";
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
  if (pid == 0) execChild(request, options, parent, report.writeEnd.get(), argv.data(), envp.data(), program.c_str());

  pid_ = pid;
  groupLeader_ = options.ownProcessGroup;
  report.writeEnd.reset();
  int error[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(report.readEnd.get(), error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    throw SpawnError(program + ": " + stepName(error[0]) + ": " + std::strerror(error[1]));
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
    : pid_(std::exchange(other.pid_, -1)), groupLeader_(other.groupLeader_), pidfd_(std::move(other.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end(std::chrono::milliseconds(0));
    pid_ = std::exchange(other.pid_, -1);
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
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  pidfd_.reset();
}

}  // namespace pagewick::platform

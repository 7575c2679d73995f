#include "php/php_cgi_manager.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process_spawn.h"
#include "platform/process_table.h"
#include "platform/unix_socket.h"

namespace pagewick::php {
namespace {

// php-cgi's master ends its children and itself at once on SIGTERM; a page still running
// finishes first, within reason.
constexpr std::chrono::milliseconds kTerminateGrace{3000};
// How long a refresh waits for old children to end before it signals them again.
constexpr std::chrono::milliseconds kSignalAgainAfter{20};

}  // namespace

PhpCgiManager::PhpCgiManager(unsigned number, std::filesystem::path socketPath, int children, bool debug)
    : number_(number), socketPath_(std::move(socketPath)), children_(std::max(children, 1)), debug_(debug) {}

PhpCgiManager::~PhpCgiManager() { end(); }

void PhpCgiManager::start(const PhpCgiLaunch& launch) {
  // Only php-cgi keeps the listening socket: once it and its children are gone, a
  // connection is refused instead of waiting in a queue nobody reads. The socket blocks:
  // php-cgi ends when accept() says EAGAIN.
  const platform::UniqueFd listening = platform::listenOnUnixSocket(socketPath_.string());
  platform::SpawnRequest request;
  request.argv = {launch.program.string()};
  request.argv.insert(request.argv.end(), launch.arguments.begin(), launch.arguments.end());
  // Pages see this environment (getenv(), $_SERVER, phpinfo()): only what a program needs,
  // never the desktop session's secrets.
  std::vector<std::string> environment = launch.environment;
  environment.push_back("PHP_FCGI_CHILDREN=" + std::to_string(children_));
  environment.push_back("PHP_FCGI_MAX_REQUESTS=" + std::to_string(launch.requestsPerChild));
  request.environment = platform::cleanEnvironment(environment);
  request.input = listening.get();  // a socket on standard input makes php-cgi serve FastCGI
  request.error = launch.errorOutput;
  request.workingFolder = launch.workingFolder.string();
  // In a group of its own: the terminal's signals do not reach it, and the master's SIGTERM
  // handler, which signals its whole group, cannot reach Pagewick. SIGTERM when Pagewick
  // ends, however it ends, makes the master end its children too.
  platform::ChildProcess::Options options;
  options.ownProcessGroup = true;
  options.parentDeathSignal = SIGTERM;
  // What pages leave behind (a daemon, a background job, a copy they forked) falls back to
  // the keeper, which ends all of it once the master has ended or Pagewick has, however.
  options.keeper = true;
  try {
    master_ = platform::ChildProcess(request, options);
  } catch (...) {
    ::unlink(socketPath_.c_str());
    throw;
  }
}

void PhpCgiManager::end() noexcept {
  // The children it forked stay in its group, idle or running a page, and so do children
  // orphaned by a master that was killed.
  master_.end(kTerminateGrace, true);
  ::unlink(socketPath_.c_str());
}

void PhpCgiManager::reserveSlot() noexcept {
  busy_.fetch_add(1);
  served_.fetch_add(1);
  lastUsed_.store(Clock::now().time_since_epoch().count());
}

void PhpCgiManager::releaseSlot() noexcept {
  busy_.fetch_sub(1);
  lastUsed_.store(Clock::now().time_since_epoch().count());
}

bool PhpCgiManager::moveTo(State next) noexcept {
  if (!canMove(state_, next)) return false;
  state_ = next;
  return true;
}

void PhpCgiManager::fail(std::string reason) {
  failure_ = std::move(reason);
  moveTo(State::Failed);
}

ManagerView PhpCgiManager::view(bool askExit) const {
  return {state_, children_, busy_.load(), lastUsed(), servedSinceRefresh(),
          askExit && state_ == State::Serving && master_.hasExited(), debug_, answered_.load()};
}

bool PhpCgiManager::refreshChildren(std::chrono::milliseconds wait, platform::Diagnostics& diagnostics) {
  servedAtRefresh_.store(served_.load());
  if (!master_.running()) return true;  // its end is noticed by itself
  // A child waiting for work ends at SIGTERM once accept() is interrupted. The master forks
  // another for each child that ends, as it does when one reaches its bound of requests.
  std::vector<platform::UniqueFd> old;
  for (const pid_t child : platform::childrenOf(master_.pid()))
    if (platform::UniqueFd handle = platform::openProcessHandle(child)) old.push_back(std::move(handle));
  const auto deadline = Clock::now() + wait;
  while (true) {
    // Again at every round: a child that has just finished a request can take the signal on
    // its way back, just before it blocks in accept(), and then wait there with its end
    // already noted; the next signal interrupts that wait.
    std::erase_if(old, [&diagnostics](const platform::UniqueFd& child) {
      if (platform::signalProcess(child.get(), SIGTERM)) return false;
      if (errno != ESRCH)
        diagnostics.report(platform::Severity::Fault, platform::Source::Php,
                           std::string("a php-cgi child cannot be replaced: ") + std::strerror(errno));
      return true;
    });
    if (old.empty()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::vector<pollfd> watched;
    for (const auto& child : old) watched.push_back({child.get(), POLLIN, 0});
    const auto step = std::min(kSignalAgainAfter, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (::poll(watched.data(), watched.size(), static_cast<int>(step.count())) < 0 && errno != EINTR) return false;
    for (std::size_t i = watched.size(); i-- > 0;)
      if (watched[i].revents != 0) old.erase(old.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace pagewick::php

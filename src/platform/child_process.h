#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process_spawn.h"
#include "platform/unique_fd.h"

namespace pagewick::platform {

// One child process this program started, owned from its start to its reaping: its pid
// stays ours (no kill can reach a stranger who got the pid again) until the object
// reaps it, and its pidfd tells when it has exited. Dropping the object ends the child.
class ChildProcess {
 public:
  struct Options {
    // Leader of a new process group, so that the group can be ended as one.
    bool ownProcessGroup = false;
    // Sent to the child when the thread that started it ends (the whole program included,
    // killed or not), so that nothing of it outlives its owner. 0 for none. The signal
    // belongs to the starting *thread*: start children that carry it from a thread that
    // lives as long as they should.
    int parentDeathSignal = 0;
    // Started below a keeper: a small process of this program's own that everything the
    // child ever starts falls back to when its parent ends (a daemon a page left behind, a
    // copy a page forked), and that ends all of it, at once, when the child has ended or
    // when this program ends, however it ends. The child then is not this process's own:
    // it is followed by its pidfd, and the keeper reaps it.
    bool keeper = false;
  };

  ChildProcess() = default;
  // Starts a program as `request` says (see SpawnRequest for what the child inherits).
  // Throws SpawnError with the reason when it cannot be started, exec failures included.
  ChildProcess(const SpawnRequest& request, const Options& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  bool running() const noexcept { return pid_ > 0; }
  // Readable once the child has exited; -1 when there is none.
  int exitNotifier() const noexcept { return pidfd_.get(); }
  // Whether the child has exited (it stays unreaped until end()).
  bool hasExited() const;

  // Sends `signal` to the child, or to its whole group when it leads one.
  void signal(int signal, bool wholeGroup = false) const noexcept;

  // Ends the child: SIGTERM, then SIGKILL when it has not exited within `grace`; then
  // reaps it. With `wholeGroup`, every process of its group left afterwards is killed
  // too and waited for (its own children, orphaned or not).
  void end(std::chrono::milliseconds grace, bool wholeGroup = false) noexcept;

 private:
  pid_t pid_ = -1;
  pid_t keeper_ = -1;  // the keeper, when there is one: this process's own child
  bool groupLeader_ = false;
  UniqueFd pidfd_;
};

// Waits until `fd` is readable or `limit` passes; true when readable.
bool waitReadable(int fd, std::chrono::milliseconds limit);

}  // namespace pagewick::platform

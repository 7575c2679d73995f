// Child processes: started with only what they are given, failures told with their reason,
// and ended with everything they started.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/process_table.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace pagewick::platform {
namespace {

using namespace std::chrono_literals;

// Runs `script` with /bin/sh, its standard output into a pipe; returns what it wrote.
std::string outputOf(const std::string& script, ChildProcess::Options options = {}) {
  Pipe pipe = makePipe();
  SpawnRequest request;
  request.argv = {"/bin/sh", "-c", script};
  request.environment = cleanEnvironment({});
  request.output = pipe.writeEnd.get();
  ChildProcess child(request, options);
  pipe.writeEnd.reset();
  return test::readToEnd(pipe.readEnd.get());
}

TEST(ChildProcess, AFailedStartSaysWhy) {
  test::TempDir dir;
  const auto plain = dir.write("not-a-program", "text");
  struct Case {
    std::string program;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/nowhere/php-cgi", "exec: No such file or directory"},
      {plain.string(), "exec: Permission denied"},
      {"php-cgi", "not a path to a program"},
      {"", "no program to start"},
  };
  for (const auto& c : cases) {
    SpawnRequest request;
    request.argv = {c.program};
    try {
      ChildProcess child(request, {});
      ADD_FAILURE() << "started: " << c.program;
    } catch (const SpawnError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(ChildProcess, InheritsOnlyTheDescriptorsItIsGiven) {
  // A descriptor of this process that would survive exec by default.
  const int stray = ::dup(STDERR_FILENO);
  ASSERT_GE(stray, 3);
  const std::string seen = outputOf("ls /proc/self/fd");
  ::close(stray);
  // 0, 1, 2 and the one ls opens to read the folder.
  EXPECT_EQ(seen, "0\n1\n2\n3\n");
}

TEST(ChildProcess, EndKillsAChildThatIgnoresTermAndEverythingInItsGroup) {
  Pipe pipe = makePipe();
  SpawnRequest request;
  // The grandchild tells its pid, then both ignore SIGTERM.
  request.argv = {"/bin/sh", "-c", "trap '' TERM; (trap '' TERM; sleep 60) & echo $!; exec sleep 60"};
  request.environment = cleanEnvironment({});
  request.output = pipe.writeEnd.get();
  ChildProcess child(request, {.ownProcessGroup = true});
  pipe.writeEnd.reset();
  std::string line;
  char c = 0;
  while (::read(pipe.readEnd.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  const pid_t pid = child.pid();
  ASSERT_TRUE(liveProcess(grandchild).has_value());

  const auto started = std::chrono::steady_clock::now();
  child.end(200ms, true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(child.running());
  EXPECT_FALSE(liveProcess(pid).has_value());
  EXPECT_FALSE(liveProcess(grandchild).has_value());
}

// What the page admission asks while pages run: how many of a master's children work.
TEST(ChildProcess, RunnableChildrenCountsTheOnesThatWorkAndNotTheOnesThatWait) {
  if (!runnableChildren(::getpid())) GTEST_SKIP() << "this kernel keeps no list of children in /proc";
  SpawnRequest request;
  // One child that works, one that sleeps, both until the group is ended.
  request.argv = {"/bin/sh", "-c", "(while :; do :; done) & sleep 60 & wait"};
  request.environment = cleanEnvironment({});
  ChildProcess child(request, {.ownProcessGroup = true});
  const pid_t pid = child.pid();
  // Both are started, and the first works, within moments; the shell itself waits.
  EXPECT_TRUE(test::eventually([&] { return runnableChildren(pid) == 1; }));
  child.end(200ms, true);
  EXPECT_EQ(runnableChildren(pid), std::nullopt);  // nothing to ask any more
}

TEST(ChildProcess, ParentDeathSignalEndsTheChildWithItsThread) {
  pid_t pid = -1;
  std::unique_ptr<ChildProcess> child;
  std::thread starter([&] {
    SpawnRequest request;
    request.argv = {"/bin/sleep", "60"};
    request.environment = cleanEnvironment({});
    child = std::make_unique<ChildProcess>(request, ChildProcess::Options{.parentDeathSignal = SIGTERM});
    pid = child->pid();
  });
  starter.join();  // the thread that started it is gone: the child is told to end
  EXPECT_TRUE(waitReadable(child->exitNotifier(), 5s));
  EXPECT_TRUE(child->hasExited());
  EXPECT_GT(pid, 0);
}

}  // namespace
}  // namespace pagewick::platform

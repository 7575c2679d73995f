#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/standard_output_log.h"
#include "support/temp_dir.h"

namespace pagewick::app {
namespace {

// Points standard output at a file for as long as it lives.
class StandardOutputToFile {
 public:
  explicit StandardOutputToFile(const std::string& path)
      : StandardOutputToFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  // Takes `fd` over.
  explicit StandardOutputToFile(int fd) : saved_(::dup(STDOUT_FILENO)), file_(fd) { ::dup2(file_, STDOUT_FILENO); }
  ~StandardOutputToFile() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  StandardOutputToFile(const StandardOutputToFile&) = delete;
  StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

 private:
  int saved_;
  int file_;
};

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines are written on a thread of their own and in batches: none may be lost, reordered,
// torn or joined, whether it came before the first line, from many threads at once, or
// just before the end.
TEST(StandardOutputLog, EveryLineArrivesWholeInOrderAndTheFirstLineFirst) {
  test::TempDir dir;
  const std::string path = (dir.path() / "out.txt").string();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  {
    StandardOutputToFile redirected(path);
    StandardOutputLog log;
    log.append("held 1");
    log.append("held\n2");
    log.open("serving");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kEach; ++i) log.append("thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(log.lineCount(), 2 + kThreads * kEach);
    log.flush();
    EXPECT_EQ(linesOf(path).size(), 3u + kThreads * kEach) << "flush() returned before everything was written";
    log.append("last");
  }
  const auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), 4u + kThreads * kEach);
  EXPECT_EQ(lines[0], "serving");
  EXPECT_EQ(lines[1], "held 1");
  EXPECT_EQ(lines[2], "held\\n2");
  EXPECT_EQ(lines.back(), "last");
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    int thread = -1;
    int line = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "thread %d line %d", &thread, &line), 2) << lines[i];
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << lines[i];
    EXPECT_EQ(line, next[static_cast<std::size_t>(thread)]++) << lines[i];
  }
}

// A standard output that nobody reads (a paused terminal, a pipe left full) must not keep
// the program from ending: the log lets its writer go after a bounded wait.
TEST(StandardOutputLog, AnUnreadStandardOutputDoesNotHoldUpTheEnd) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer left behind meets a closed pipe at the end
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const auto started = std::chrono::steady_clock::now();
  {
    StandardOutputToFile redirected(ends[1]);
    StandardOutputLog log;
    log.open("serving");
    const std::string line(1000, 'x');
    for (int i = 0; i < 1000; ++i) log.append(line);  // about 1 MiB against a 64 KiB pipe
    log.flush();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4 * StandardOutputLog::kEndWait + std::chrono::seconds(5));
  ::close(ends[0]);
}

}  // namespace
}  // namespace pagewick::app

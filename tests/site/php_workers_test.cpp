// What a client can do to the PHP workers others need: leave while its pages run, hold
// many of them from another host, or run pages that die or leave processes behind. Each test
// is the attack, against the real server and php-cgi; 127.0.0.2 stands for another host.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_table.h"
#include "site/php_site_fixture.h"
#include "support/eventually.h"

namespace pagewick::site {
namespace {

using namespace std::chrono_literals;
using test::eventually;

class PhpWorkersTest : public PhpSiteTest {
 protected:
  void SetUp() override {
    PhpSiteTest::SetUp();
    go_ = (dir_.path() / "go").string();
    started_ = (dir_.path() / "started.log").string();
    ended_ = (dir_.path() / "ended.log").string();
    // Writes a line as it starts and as it ends, and waits for the test's word between.
    dir_.write("root/hold.php", "<?php ignore_user_abort(true);"
                                " file_put_contents('" + started_ + "', getmypid() . \"\\n\", FILE_APPEND | LOCK_EX);"
                                " while (!file_exists('" + go_ + "')) { clearstatcache(); usleep(5000); }"
                                " file_put_contents('" + ended_ + "', getmypid() . \"\\n\", FILE_APPEND | LOCK_EX);"
                                " echo 'held';");
    dir_.write("root/hello.php", "<?php echo 'hello';");
  }
  void startWith(int maxWorkers, std::chrono::milliseconds queueWait) {
    start(buildDir() + "/php/php-cgi", 10000, [&](Site::Config& config) {
      config.pool.childrenPerManager = 2;
      config.pool.childrenWhenGrowing = 2;
      config.pool.maxWorkers = maxWorkers;
      config.pool.queueWait = queueWait;
    });
  }
  static std::size_t lines(const std::string& path) {
    if (!fs::exists(path)) return 0;
    const std::string text = test::readFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Sends a request for `target` and closes the connection at once, without its answer.
  void sendAndLeave(const std::string& target, const char* source = nullptr) {
    const platform::UniqueFd client = test::connectTo(site_->port(), source);
    test::sendAll(client.get(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  std::string getFrom(const char* source, const std::string& target) {
    return test::exchange(site_->port(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n", false, source);
  }

  std::string go_;
  std::string started_;
  std::string ended_;
};

// Clients that leave at once do not free the workers that still run their pages: past the
// bound the next page waits its turn and is told 503, rather than being handed to a php-cgi
// whose children are all busy, where it waited until some page ended (38 s, and no 503).
TEST_F(PhpWorkersTest, AClientThatLeavesFreesNoWorkerThatStillRunsItsPage) {
  startWith(4, 1s);
  for (int i = 0; i < 12; ++i) sendAndLeave("/hold.php");
  ASSERT_TRUE(eventually([&] { return lines(started_) == 4; })) << lines(started_);
  // Every worker runs a page whose client has gone: none is free.
  const std::string refused = get("/hello.php");
  EXPECT_EQ(statusOf(refused), "503 Service Unavailable") << refused;
  EXPECT_EQ(lines(started_), 4u) << "more pages ran than there are workers";
  dir_.write("go", "");
  ASSERT_TRUE(eventually([&] { return lines(ended_) == 4; }));
  EXPECT_EQ(test::bodyOf(get("/hello.php")), "hello");
  // A request whose client left while it waited for a worker never runs.
  EXPECT_EQ(lines(started_), 4u);
}

// While pages whose clients have gone run on, quick pages on the same php-cgi keep being
// answered: once, the slots of the gone ones were counted free again whenever a quick page
// had its slot but not yet its child, and quick pages then queued inside php-cgi behind the
// long ones.
TEST_F(PhpWorkersTest, QuickPagesBesideLongOnesWhoseClientsLeftAreNeverQueuedBehindThem) {
  start(buildDir() + "/php/php-cgi", 10000, [&](Site::Config& config) {
    config.pool.childrenPerManager = 8;
    config.pool.childrenWhenGrowing = 8;
  });
  for (int i = 0; i < 6; ++i) sendAndLeave("/hold.php");
  ASSERT_TRUE(eventually([&] { return lines(started_) == 6; }));
  std::atomic<int> answered{0};
  std::vector<std::future<void>> clients;
  for (int c = 0; c < 4; ++c)
    clients.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 150; ++i)
        if (test::bodyOf(get("/hello.php")) == "hello") ++answered;
    }));
  // Every quick page is answered while the long ones still run; one queued behind them would
  // wait for the test's word, which comes only afterwards.
  const bool allAnswered = eventually([&] { return answered == 600; }, 60s);
  dir_.write("go", "");
  for (auto& client : clients) client.get();
  EXPECT_TRUE(allAnswered) << answered << " of 600 answered while the long pages ran";
}

// Many pages at once whose clients leave at once, while the pool grows for them: each
// keeps its worker, and a quick page afterwards finds a free one. Once, the ones cut off
// before a child had taken their connection were counted free, and quick pages were then
// handed to php-cgi managers whose every child ran a long page.
TEST_F(PhpWorkersTest, PagesWhoseClientsLeftWhileThePoolGrewKeepTheirWorkers) {
  start(buildDir() + "/php/php-cgi", 10000, [&](Site::Config& config) {
    config.pool.childrenPerManager = 2;
    config.pool.childrenWhenGrowing = 32;
  });
  {
    std::vector<std::jthread> leaving;
    for (int i = 0; i < 60; ++i) leaving.emplace_back([&] { sendAndLeave("/hold.php"); });
  }
  ASSERT_TRUE(eventually([&] { return lines(started_) == 60; })) << lines(started_);
  std::atomic<int> answered{0};
  std::vector<std::future<void>> clients;
  for (int c = 0; c < 4; ++c)
    clients.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 25; ++i)
        if (test::bodyOf(get("/hello.php")) == "hello") ++answered;
    }));
  const bool allAnswered = eventually([&] { return answered == 100; }, 60s);
  dir_.write("go", "");
  for (auto& client : clients) client.get();
  EXPECT_TRUE(allAnswered) << answered << " of 100 answered while the long pages ran";
}

// Another host takes at most its share of the workers: its pages past it wait for their
// share (and are told 503 when none comes), while this machine's pages and a third host's
// still find room. 140 pages from one host once took all 128 workers, and this machine's
// next page got 503 after 30 s.
TEST_F(PhpWorkersTest, AnotherHostTakesOnlyItsShareOfTheWorkers) {
  startWith(12, 1s);  // a quarter of them for one host
  std::vector<std::future<std::string>> other;
  for (int i = 0; i < 3; ++i) other.push_back(std::async(std::launch::async, [&] { return getFrom("127.0.0.2", "/hold.php"); }));
  ASSERT_TRUE(eventually([&] { return lines(started_) == 3; }));
  const std::string beyond = getFrom("127.0.0.2", "/hold.php");
  EXPECT_EQ(statusOf(beyond), "503 Service Unavailable") << beyond;
  EXPECT_EQ(test::bodyOf(get("/hello.php")), "hello");
  std::vector<std::future<std::string>> third;
  for (int i = 0; i < 2; ++i) third.push_back(std::async(std::launch::async, [&] { return getFrom("127.0.0.3", "/hold.php"); }));
  EXPECT_TRUE(eventually([&] { return lines(started_) == 5; })) << lines(started_);
  dir_.write("go", "");
  for (auto* answers : {&other, &third})
    for (auto& answer : *answers) EXPECT_EQ(test::bodyOf(answer.get()), "held");
  EXPECT_EQ(lines(started_), 5u);
}

// A page whose client has gone keeps its turn as long as it runs: once, its turn went with
// its client, and more pages ran at once than the turns allow.
TEST_F(PhpWorkersTest, APageWhoseClientLeftKeepsItsTurn) {
  start(buildDir() + "/php/php-cgi", 10000, [&](Site::Config& config) {
    config.pool.quickPagesAtOnce = 1;
    config.pool.longPageAfter = 1h;  // no page turns long here
    config.pool.workingPageAfter = 1h;
    config.pool.queueWait = 1s;
  });
  sendAndLeave("/hold.php");
  ASSERT_TRUE(eventually([&] { return lines(started_) == 1; }));
  const std::string waited = get("/hello.php");
  EXPECT_EQ(statusOf(waited), "503 Service Unavailable") << waited;
  dir_.write("go", "");
  EXPECT_TRUE(eventually([&] { return lines(ended_) == 1; }));
  EXPECT_EQ(test::bodyOf(get("/hello.php")), "hello");
}

// A page's answer held for a client that does not read it takes its space from the memory
// budget and the disk spool's, each within the client address's part: once every slow
// reader held 4 MiB in memory, and spooled answers had no bound. Past its parts, the
// address's next page is answered 503; this machine's pages are not.
TEST_F(PhpWorkersTest, AnswersHeldForSlowReadersHaveABudgetInAllAndPerAddress) {
  start(buildDir() + "/php/php-cgi", 10000, [&](Site::Config& config) {
    config.server.memoryBytes = 1 << 20;
    config.server.memoryBytesPerAddress = 256 << 10;
    config.server.spoolBytes = 96 << 20;
    config.server.spoolBytesPerAddress = 48 << 20;
  });
  dir_.write("root/out.php", "<?php $n = (int)$_GET['n']; for ($i = 0; $i < $n; $i += 65536) echo str_repeat('x', 65536);");
  // A reader that never reads, of an answer larger than the kernel's buffers hold.
  const platform::UniqueFd slow = test::connectTo(site_->port(), "127.0.0.2");
  test::sendAll(slow.get(), "GET /out.php?n=" + std::to_string(32 << 20) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return site_->server().bytesHeld().spool >= (32u << 20); }));
  EXPECT_LE(site_->server().bytesHeld().memory, 256u << 10);
  // Its address's next answer finds no room; this machine's does.
  const std::string refused = getFrom("127.0.0.2", "/out.php?n=" + std::to_string(24 << 20));
  EXPECT_EQ(statusOf(refused), "503 Service Unavailable") << refused.substr(0, 200);
  EXPECT_EQ(test::bodyOf(get("/out.php?n=" + std::to_string(24 << 20))).size(), 24u << 20);
}

// A page whose php-cgi child dies is answered 502 at once, even when a process it started
// holds the child's end of the connection (it once took that process's 20 s).
TEST_F(PhpWorkersTest, APageWhoseChildDiesIsAnswered502WhileItsBackgroundJobRuns) {
  dir_.write("root/dies.php", "<?php $job = trim(shell_exec('sleep 300 > /dev/null 2>&1 & echo $!'));"
                              " file_put_contents('" + (dir_.path() / "job").string() + "', $job); posix_kill(getmypid(), 9);");
  auto answer = std::async(std::launch::async, [&] { return get("/dies.php"); });
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_.path() / "job") && !test::readFile((dir_.path() / "job").string()).empty(); }));
  const pid_t job = std::stoi(test::readFile((dir_.path() / "job").string()));
  struct KillJob {
    pid_t pid;
    ~KillJob() { ::kill(pid, SIGKILL); }
  } cleanup{job};
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  const std::string got = answer.get();
  EXPECT_EQ(statusOf(got), "502 Bad Gateway") << got;
  EXPECT_TRUE(platform::liveProcess(job)) << "the answer came only once the background job had ended";
}

}  // namespace
}  // namespace pagewick::site

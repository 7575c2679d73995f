// Every answer reaches its own request and every page runs once, whatever a page does to
// its worker: forks, dies, leaves a process behind, or answers with what is no answer.
// Each test is the attack that once broke it, against the real server and php-cgi.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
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

// A page that forks leaves its child holding a copy of the worker's end of the FastCGI
// connection; what the child writes later must never become another request's answer.
TEST_F(PhpSiteTest, AForkedChildsLateOutputNeverReachesAnotherRequest) {
  dir_.write("root/fork.php",
             "<?php $pid = pcntl_fork();"
             "if ($pid === 0) { usleep(150000); header('Set-Cookie: who=forked'); echo 'late from the fork'; exit; }"
             "echo 'parent';");
  dir_.write("root/who.php", "<?php setcookie('who', $_GET['u']); echo 'hello ', $_GET['u'];");
  ASSERT_EQ(test::bodyOf(get("/fork.php")), "parent") << "pcntl is not enabled in php-cgi";
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(test::bodyOf(get("/fork.php")), "parent");
    // Requests while the fork sleeps and after it has written.
    for (int i = 0; i < 40; ++i) {
      const std::string u = "u" + std::to_string(round) + "-" + std::to_string(i);
      const std::string answer = get("/who.php?u=" + u);
      ASSERT_EQ(test::bodyOf(answer), "hello " + u) << answer;
      ASSERT_EQ(headerOf(answer, "Set-Cookie"), "who=" + u) << answer;
    }
  }
}

// A forked copy of a worker that returns from the page instead of exiting ends with its
// script: it never goes on to take connections as a worker nobody counts (85 PHP processes
// once served the pool's sockets for 8 children, 41 of them re-parented to init).
TEST_F(PhpSiteTest, AForkedCopyThatReturnsEndsWithItsScript) {
  dir_.write("root/forkret.php", "<?php $pid = pcntl_fork(); echo $pid === 0 ? 'copy' : 'worker';");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(test::bodyOf(get("/forkret.php")), "worker");
  const auto masters = site_->pool().masterPids();
  ASSERT_EQ(masters.size(), 1u);
  const auto inGroup = [&] {
    std::size_t count = 0;
    for (const auto& process : platform::liveProcesses())
      if (process.group == masters[0]) ++count;
    return count;
  };
  // The master and its two children; the copies end, and are reaped by the next pages.
  EXPECT_TRUE(eventually([&] {
    get("/echo.php");
    return inGroup() == 3;
  })) << inGroup();
}

// A page that may have started is never run again: PHP buffers its output, so a worker
// that dies without a byte may still have done the page's work.
TEST_F(PhpSiteTest, APageWhoseWorkerDiesRunsOnceAndIsAnswered502) {
  const std::string record = (dir_.path() / "ran").string();
  dir_.write("root/die.php", "<?php file_put_contents('" + record + "', \"ran\\n\", FILE_APPEND);"
                             "posix_kill(getmypid(), 9);");
  dir_.write("root/slow.php", "<?php usleep(300000); echo 'slow';");
  // Idle children wait in accept() for the pages that follow.
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < 8; ++i) clients.emplace_back([&] { EXPECT_EQ(test::bodyOf(get("/slow.php")), "slow"); });
  }
  for (int round = 1; round <= 3; ++round) {
    const std::string answer = get("/die.php", "POST", "item=1", "Content-Type: application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(statusOf(answer), "502 Bad Gateway") << answer;
    EXPECT_TRUE(contains(test::bodyOf(answer), "PHP process ended")) << answer;
    EXPECT_EQ(test::readFile(record), [&] {
      std::string lines;
      for (int i = 0; i < round; ++i) lines += "ran\n";
      return lines;
    }());
  }
  EXPECT_EQ(statusOf(get("/echo.php")), "200 OK");
}

// A process a page started in the background inherits its worker's socket. Once the worker
// is gone, the next page must still be answered at once, not when that process ends.
TEST_F(PhpSiteTest, AProcessAPageLeftBehindDoesNotHoldUpTheNextPage) {
  dir_.write("root/bg.php", "<?php echo getmypid(), ' ', trim(shell_exec('sleep 60 > /dev/null 2>&1 & echo $!'));");
  const std::string started = test::bodyOf(get("/bg.php"));
  const auto space = started.find(' ');
  ASSERT_NE(space, std::string::npos) << started;
  const pid_t worker = std::stoi(started.substr(0, space));
  const pid_t sleeper = std::stoi(started.substr(space + 1));
  struct KillSleeper {
    pid_t pid;
    ~KillSleeper() { ::kill(pid, SIGKILL); }
  } cleanup{sleeper};
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  // A worker that has taken a signal may still take a connection from the listening socket
  // in its last moment, and its death resets it: 502, as any page whose worker dies. The
  // pages asked once it has gone are what this is about.
  ASSERT_TRUE(eventually([&] { return !platform::liveProcess(worker); }));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(statusOf(get("/echo.php")), "200 OK") << i;
  EXPECT_EQ(::kill(sleeper, 0), 0) << "the answers came only once the background process had ended";
}

// The line that ends an early answer cannot be forged by what a page logs for a client: a
// page that flushes, then logs a search term, once had its answer cut there by a term that
// held the line.
TEST_F(PhpSiteTest, ALoggedClientTextCannotEndAnAnswerEarly) {
  dir_.write("root/search.php",
             "<?php echo 'results:'; while (ob_get_level()) ob_end_flush(); flush();"
             " error_log('search: ' . $_GET['q']); echo ' one two three';");
  for (const std::string forged : {"%0A%1B%5Bpagewick%3A%20the%20answer%20ends%20here%5D",
                                   "%0A%1B%5Bpagewick%3A%20the%20answer%20ends%20here%20"
                                   "0123456789abcdef0123456789abcdef%5D%0A"}) {
    const std::string answer = get("/search.php?q=" + forged);
    EXPECT_EQ(statusOf(answer), "200 OK") << answer;
    EXPECT_EQ(test::bodyOf(answer), "results: one two three") << forged;
  }
  // The token never reaches the page's variables, where phpinfo() would show it.
  dir_.write("root/server.php", "<?php echo json_encode(array_merge($_SERVER, $_ENV, getenv()));");
  EXPECT_FALSE(contains(test::bodyOf(get("/server.php")), "PAGEWICK"));
}

// Every length around the point where the request's parameters fill a FastCGI record: a
// parameter cut across two records made php-cgi drop the request.
TEST_F(PhpSiteTest, RequestsOfEveryLengthAroundARecordsEndAreAnswered) {
  dir_.write("root/len.php", "<?php echo strlen($_GET['q'] ?? ''), ' ', strlen($_POST['b'] ?? '');");
  for (std::size_t length = 16150; length <= 16350; ++length) {
    const std::string answer = test::exchange(
        site_->port(), "GET /len.php?q=" + std::string(length, 'x') + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_EQ(statusOf(answer), "200 OK") << "query of " << length;
    ASSERT_EQ(test::bodyOf(answer), std::to_string(length) + " 0");
  }
  for (std::size_t length = 48900; length <= 49300; ++length) {
    const std::string answer =
        get("/len.php", "POST", "b=" + std::string(length - 2, 'y'), "Content-Type: application/x-www-form-urlencoded\r\n");
    ASSERT_EQ(statusOf(answer), "200 OK") << "body of " << length;
    ASSERT_EQ(test::bodyOf(answer), "0 " + std::to_string(length - 2));
  }
}

// What a page sends that is no answer gives 502; statuses that carry no body go without one.
TEST_F(PhpSiteTest, InterimStatusesAndHugeHeaderBlocksAre502AndBodylessStatusesCarryNoBody) {
  std::string manyHeaders = "<?php http_response_code(403); setcookie('PHPSESSID', 'secret-session');";
  manyHeaders += "for ($i = 0; $i < 1900; $i++) header('X-Filler-' . $i . ': ' . str_repeat('f', 40));";
  manyHeaders += "echo 'forbidden';";
  dir_.write("root/headers.php", manyHeaders);
  dir_.write("root/interim.php", "<?php header('Status: ' . $_GET['s']); echo \"HTTP/1.1 200 OK\\r\\n\\r\\nFORGED\";");
  dir_.write("root/bodyless.php", "<?php http_response_code((int)$_GET['s']); echo 'must not be sent';");
  for (const std::string status : {"100 Continue", "103 Early Hints", "101 Switching Protocols"}) {
    const std::string answer = get("/interim.php?s=" + status.substr(0, 3));
    EXPECT_EQ(statusOf(answer), "502 Bad Gateway") << answer;
    EXPECT_FALSE(contains(answer, "FORGED")) << answer;
  }
  const std::string huge = get("/headers.php");
  EXPECT_EQ(statusOf(huge), "502 Bad Gateway");
  EXPECT_FALSE(contains(huge, "secret-session"));
  EXPECT_FALSE(contains(huge, "X-Filler"));
  for (const std::string status : {"204", "304"}) {
    for (const std::string method : {"GET", "HEAD"}) {
      const std::string answer = get("/bodyless.php?s=" + status, method);
      EXPECT_EQ(statusOf(answer).substr(0, 3), status) << answer;
      EXPECT_EQ(headerOf(answer, "Content-Length"), "") << answer;
      EXPECT_EQ(test::bodyOf(answer), "") << answer;
    }
  }
}

// Pages get PHP-FPM's clean environment: what the program was started with stays with it.
TEST_F(PhpSiteTest, PagesSeeACleanEnvironment) {
  ASSERT_EQ(::setenv("SOME_SECRET_TOKEN", "tok-123", 1), 0);
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1), 0);
  struct Unset {
    ~Unset() {
      ::unsetenv("SOME_SECRET_TOKEN");
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  } unset;
  start(buildDir() + "/php/php-cgi");
  dir_.write("root/env.php", "<?php echo json_encode(['env' => getenv(), 'server' => $_SERVER, 'e' => $_ENV]);");
  const std::string body = test::bodyOf(get("/env.php"));
  EXPECT_FALSE(contains(body, "tok-123")) << body;
  EXPECT_FALSE(contains(body, "SOME_SECRET_TOKEN")) << body;
  EXPECT_FALSE(contains(body, "DBUS_SESSION")) << body;
  EXPECT_TRUE(contains(body, "\"PATH\":")) << body;
  EXPECT_TRUE(contains(body, "\"REMOTE_ADDR\":\"127.0.0.1\"")) << body;
}

// A folder named without its final "/" is redirected to a path, never to what a browser
// reads as another host, however the request spelt it.
TEST_F(PhpSiteTest, AFolderRedirectNamesAPathOnThisHostHoweverItWasSpelt) {
  struct Case {
    std::string target;
    std::string location;
  };
  for (const Case& c : std::vector<Case>{{"/sub", "/sub/"},
                                         {"//sub", "/sub/"},
                                         {"/\\sub", "/sub/"},
                                         {"///sub?x=1", "/sub/?x=1"}}) {
    const std::string answer = get(c.target);
    EXPECT_EQ(statusOf(answer), "301 Moved Permanently") << c.target << "\n" << answer;
    EXPECT_EQ(headerOf(answer, "Location"), c.location) << c.target;
  }
}

// Hidden files hold a project's secrets and history: never served, never run.
TEST_F(PhpSiteTest, HiddenFilesAndFoldersAre404ButWellKnownIsServed) {
  dir_.write("root/.env", "DB_PASSWORD=hunter2");
  dir_.write("root/.htpasswd", "admin:$apr1$x");
  dir_.write("root/.git/config", "[core]");
  dir_.write("root/.git/hook.php", "<?php touch(__DIR__ . '/ran');");
  dir_.write("root/sub/.env", "SUB=1");
  dir_.write("root/.well-known/security.txt", "Contact: me");
  for (const std::string target : {"/.env", "/%2eenv", "/.htpasswd", "/.git/config", "/.git/", "/.git",
                                   "/.git/hook.php", "/sub/.env", "/sub/%2Eenv", "/.well-known/.env", "/echo.php/.env"}) {
    const std::string answer = get(target);
    EXPECT_EQ(statusOf(answer), "404 Not Found") << target << "\n" << answer;
    EXPECT_FALSE(contains(answer, "hunter2")) << target;
  }
  EXPECT_FALSE(fs::exists(docRoot_ + ".git/ran"));
  EXPECT_EQ(test::bodyOf(get("/.well-known/security.txt")), "Contact: me");
  EXPECT_EQ(statusOf(get("/./echo.php")), "200 OK");
}

// Past the bound on workers pages queue instead of each starting a process: hundreds of
// pages at once are all answered by far fewer PHP processes.
TEST_F(PhpSiteTest, HundredsOfPagesAtOnceAreAllAnsweredWithinTheWorkerBound) {
  start(buildDir() + "/php/php-cgi", 10000, [](Site::Config& config) {
    config.pool.childrenPerManager = 8;
    config.pool.childrenWhenGrowing = 32;
  });
  dir_.write("root/two.php", "<?php sleep(2); echo getmypid();");
  const int bound = site_->pool().workerBound();
  ASSERT_GE(bound, 72);
  constexpr int kPages = 300;
  std::vector<std::string> answers(kPages);
  std::atomic<bool> done{false};
  std::size_t mostProcesses = 0;
  std::jthread watcher([&] {
    while (!done) {
      std::size_t processes = 0;
      for (const pid_t master : site_->pool().masterPids()) processes += 1 + platform::childrenOf(master).size();
      mostProcesses = std::max(mostProcesses, processes);
      std::this_thread::sleep_for(20ms);
    }
  });
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kPages; ++i) clients.emplace_back([&, i] { answers[i] = get("/two.php"); });
  }
  done = true;
  watcher.join();
  std::set<std::string> workers;
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(statusOf(answers[i]), "200 OK") << i << answers[i];
    workers.insert(test::bodyOf(answers[i]));
  }
  EXPECT_LE(workers.size(), static_cast<std::size_t>(bound));
  EXPECT_LT(mostProcesses, static_cast<std::size_t>(kPages));
  std::cout << "bound " << bound << ", " << workers.size() << " workers served " << kPages << " pages, at most "
            << mostProcesses << " PHP processes\n";
}

// A request that waited its whole bound for a worker is told so, in a line of text.
TEST_F(PhpSiteTest, ARequestThatFindsNoWorkerWithinItsWaitGets503) {
  start(buildDir() + "/php/php-cgi", 10000, [](Site::Config& config) {
    config.pool.childrenPerManager = 1;
    config.pool.maxWorkers = 1;
    config.pool.queueWait = 200ms;
  });
  const std::string flag = (dir_.path() / "go").string();
  const fs::path started = dir_.path() / "started";
  dir_.write("root/hold.php", "<?php touch('" + started.string() + "');"
                              "while (!file_exists('" + flag + "')) { clearstatcache(); usleep(2000); } echo 'held';");
  std::string held;
  std::jthread holder([&] { held = get("/hold.php"); });
  // Once the holding page runs, the one worker is taken.
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
  const std::string refused = get("/echo.php");
  EXPECT_EQ(statusOf(refused), "503 Service Unavailable") << refused;
  EXPECT_EQ(headerOf(refused, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(contains(test::bodyOf(refused), "PHP worker")) << refused;
  dir_.write("go", "");
  holder.join();
  EXPECT_EQ(test::bodyOf(held), "held");
  EXPECT_EQ(statusOf(get("/echo.php")), "200 OK");
}

}  // namespace
}  // namespace pagewick::site

// The pool of php-cgi workers with the real php-cgi: pages run through it, growth, restarts,
// and cleanup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/process_table.h"
#include "fastcgi/fastcgi_client.h"
#include "php/php_worker_pool.h"
#include "support/callback_diagnostics.h"
#include "support/temp_dir.h"
#include "support/eventually.h"

namespace pagewick::php {
namespace {

namespace fs = std::filesystem;
using namespace fastcgi;  // the pool is spoken to as a web server speaks FastCGI
using namespace std::chrono_literals;

using test::eventually;

struct ProcessInfo {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
};

std::vector<ProcessInfo> processes() {
  std::vector<ProcessInfo> result;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = platform::readProcFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    ProcessInfo info;
    info.pid = std::stoi(name);
    std::istringstream rest(stat.substr(close + 2));
    rest >> info.state >> info.parent >> info.group;
    result.push_back(info);
  }
  return result;
}

// Processes of `group` that still run (zombies have ended).
std::vector<ProcessInfo> liveInGroup(pid_t group) {
  std::vector<ProcessInfo> result;
  for (const auto& p : processes())
    if (p.group == group && p.state != 'Z') result.push_back(p);
  return result;
}

// Collects what the master's callbacks report, from its threads.
class Collected {
 public:
  void add(std::string_view text) {
    std::lock_guard lock(mutex_);
    items_.emplace_back(text);
  }
  bool contains(std::string_view wanted) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_)
      if (item == wanted) return true;
    return false;
  }
  bool containsPart(std::string_view wanted) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_)
      if (item.find(wanted) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string s;
    for (const auto& item : items_) s += item + "|";
    return s;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
};

class TextSink final : public OutputSink {
 public:
  Delivery onStdout(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    out_ += bytes;
    changed_.notify_all();
    return Delivery::Continue;
  }
  Delivery onStderr(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    err_ += bytes;
    return Delivery::Continue;
  }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  // The part after PHP's header block.
  std::string body() const {
    const std::string all = out();
    const auto end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 4);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
};

struct PageRun {
  FastCgiResult result;
  TextSink sink;
  pid_t masterPid = 0;
};

fastcgi::NameValuePairs cgiParams(const fs::path& script, std::string_view method, std::size_t bodySize) {
  return {{"GATEWAY_INTERFACE", "CGI/1.1"},
          {"SERVER_PROTOCOL", "HTTP/1.1"},
          {"SERVER_SOFTWARE", "Pagewick"},
          {"SERVER_NAME", "localhost"},
          {"SERVER_PORT", "80"},
          {"REMOTE_ADDR", "127.0.0.1"},
          {"REQUEST_METHOD", std::string(method)},
          {"REQUEST_URI", "/" + script.filename().string() + "?q=1"},
          {"QUERY_STRING", "q=1"},
          {"SCRIPT_FILENAME", script.string()},
          {"SCRIPT_NAME", "/" + script.filename().string()},
          {"CONTENT_LENGTH", bodySize ? std::to_string(bodySize) : ""},
          {"CONTENT_TYPE", bodySize ? "application/octet-stream" : ""},
          // Debian's php-cgi refuses to run unless it was reached through a web server.
          {"REDIRECT_STATUS", "200"}};
}

// The master of the oldest manager that takes requests; 0 when none does.
pid_t firstMasterOf(const PhpWorkerPool& pool) {
  const auto pids = pool.masterPids();
  return pids.empty() ? 0 : pids.front();
}

void runPage(PhpWorkerPool& pool, const fs::path& script, PageRun& run, const std::string& body = "") {
  PhpWorkerPool::Connection connection;
  try {
    connection = pool.connect();
  } catch (const std::exception& e) {
    run.result.failure = std::string("connect: ") + e.what();
    return;
  }
  run.masterPid = connection.lease.masterPid();
  StringBody source(body);
  run.result = runFastCgiRequest(connection.socket.get(), cgiParams(script, body.empty() ? "GET" : "POST", body.size()),
                                 source, run.sink);
}

// Runs a page as the server does; gives its body.
std::string bodyOfPage(PhpWorkerPool& pool, const fs::path& script) {
  PhpWorkerPool::Connection connection = pool.connect();
  StringBody none("");
  TextSink sink;
  const auto result = runFastCgiRequest(connection.socket.get(), cgiParams(script, "GET", 0), none, sink);
  EXPECT_EQ(result.outcome, FastCgiOutcome::Completed) << result.failure;
  return sink.body();
}

// Runs a page as the server does one it stops reading before the page ends: its first
// output is taken, and the pool reads the rest. `answered`: the page ended its answer itself
// (MediaWiki's updates after fastcgi_finish_request), else it was abandoned (the Escape key).
void detachAfterFirstOutput(PhpWorkerPool& pool, const fs::path& script, bool answered) {
  PhpWorkerPool::Connection connection = pool.connect();
  StringBody none("");
  TextSink sink;
  FastCgiResult result =
      runFastCgiRequest(connection.socket.get(), cgiParams(script, "GET", 0), none, sink,
                        {[&] { return sink.body().empty() ? Delivery::Continue : Delivery::Detach; },
                         std::chrono::milliseconds(5)});
  ASSERT_EQ(result.outcome, FastCgiOutcome::Detached) << result.failure;
  pool.finishInBackground(std::move(connection),
                          answered ? PhpWorkerPool::RunsOn::Answered : PhpWorkerPool::RunsOn::Abandoned,
                          result.requestId, std::move(result.unread));
}

// Output buffering is on in Debian's php.ini: a page that waits must flush what it wrote
// before, or the test would wait for output that never leaves PHP.
constexpr std::string_view kFlush = "while (ob_get_level()) ob_end_flush(); flush();";

class PhpWorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/php-cgi")) << "php-cgi is not installed";
    fs::create_directories(phpFolder());
    fs::create_symlink("/usr/bin/php-cgi", phpFolder() / "php-cgi");
  }

  fs::path phpFolder() const { return dir_.path() / "php"; }
  fs::path page(const std::string& name, const std::string& code) const { return dir_.write("site/" + name, code); }
  fs::path flagFile() const { return dir_.path() / "site" / "go"; }
  std::string waitForFlag() const {
    return std::string("while (!file_exists('") + flagFile().string() + "')) { clearstatcache(); usleep(2000); }";
  }

  PhpWorkerPool& start(int children = 4, int requestsPerChild = 500) {
    PhpWorkerPool::Options options;
    options.phpCgi = phpFolder() / "php-cgi";
    options.childrenPerManager = children;
    options.childrenWhenGrowing = children;
    options.requestsPerChild = requestsPerChild;
    options.idleEnd = idleEnd_;
    options.refreshWhenIdle = refreshWhenIdle_;
    options.refreshWait = refreshWait_;
    options.maxWorkers = maxWorkers_;
    options.queueWait = queueWait_;
    options.quickPagesAtOnce = quickPagesAtOnce_;
    options.workingPageAfter = workingPageAfter_;
    options.longPageAfter = longPageAfter_;
    options.answeredPagesWait = answeredPagesWait_;
    options.onStderrLine = [this](std::string_view line) { lines_.add(line); };
    options.diagnostics = std::make_shared<test::CallbackDiagnostics>(
        [this](std::string_view message) { notices_.add(message); },
        [this](std::string_view message) { housekeeping_.add(message); });
    master_ = std::make_unique<PhpWorkerPool>(std::move(options));
    return *master_;
  }

  test::TempDir dir_;
  Collected lines_;
  Collected notices_;
  Collected housekeeping_;  // what the pool repaired by itself: never the user's notice
  std::chrono::milliseconds idleEnd_{10000};
  std::chrono::milliseconds refreshWhenIdle_{std::chrono::hours(1)};
  std::chrono::milliseconds refreshWait_{1000};
  int maxWorkers_ = 0;
  std::chrono::milliseconds queueWait_{30000};
  int quickPagesAtOnce_ = 0;
  std::chrono::milliseconds workingPageAfter_{250};
  std::chrono::milliseconds longPageAfter_{100};
  std::chrono::milliseconds answeredPagesWait_{250};
  std::unique_ptr<PhpWorkerPool> master_;
};

TEST_F(PhpWorkerPoolTest, RunsAPageWithItsQueryAndBody) {
  PhpWorkerPool& master = start();
  const auto script = page("echo.php",
                           "<?php header('Content-Type: text/plain');"
                           "echo $_SERVER['REQUEST_METHOD'], ' ', $_GET['q'], ' ', getcwd(), \"\\n\";"
                           "echo file_get_contents('php://input');");
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  PageRun run;
  runPage(master, script, run, body);
  EXPECT_EQ(run.result.outcome, FastCgiOutcome::Completed) << run.result.failure;
  EXPECT_EQ(run.result.end.appStatus, 0u);
  EXPECT_NE(run.sink.out().find("Content-type: text/plain"), std::string::npos) << run.sink.out().substr(0, 300);
  EXPECT_TRUE(run.sink.body() == "POST 1 " + script.parent_path().string() + "\n" + body);
  EXPECT_EQ(run.sink.err(), "");
  EXPECT_EQ(run.masterPid, firstMasterOf(master));
}

TEST_F(PhpWorkerPoolTest, PageErrorLogTravelsWithItsRequestAndProcessStderrReachesTheLineLog) {
  const auto script = page("log.php",
                           "<?php error_log('noted by error_log');"
                           "file_put_contents('php://stderr', \"first line\\r\\nsecond line\\nno line end\");"
                           "echo 'page';");
  {
    PhpWorkerPool& master = start();
    PageRun run;
    runPage(master, script, run);
    EXPECT_EQ(run.result.outcome, FastCgiOutcome::Completed) << run.result.failure;
    EXPECT_EQ(run.sink.body(), "page");
    EXPECT_NE(run.sink.err().find("noted by error_log"), std::string::npos) << run.sink.err();
    EXPECT_EQ(run.sink.out().find("noted"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return lines_.contains("second line"); })) << lines_.all();
    EXPECT_TRUE(lines_.contains("first line")) << lines_.all();
    EXPECT_FALSE(lines_.containsPart("noted by error_log")) << lines_.all();
    master_.reset();
  }
  // A last line without its end is delivered when reading stops.
  EXPECT_TRUE(lines_.contains("no line end")) << lines_.all();
}

// Children are warm and serve request after request, each up to its bound; then the master
// replaces it, and no request is lost across the replacement, one at a time or many at once.
TEST_F(PhpWorkerPoolTest, AChildServesUpToItsBoundAndIsReplacedWithoutLosingARequest) {
  PhpWorkerPool& pool = start(1, 3);
  const auto script = page("pid.php", "<?php echo getmypid();");
  std::vector<std::string> pids;
  for (int i = 0; i < 9; ++i) {
    PageRun run;
    runPage(pool, script, run);
    ASSERT_EQ(run.result.outcome, FastCgiOutcome::Completed) << run.result.failure;
    pids.push_back(run.sink.body());
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pids[i] == pids[i / 3 * 3], true) << i;
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 3u);
  EXPECT_EQ(std::count(pids.begin(), pids.end(), std::to_string(pool.masterPids().front())), 0)
      << "the master itself must never serve";

  std::vector<std::unique_ptr<PageRun>> runs;
  for (int i = 0; i < 30; ++i) runs.push_back(std::make_unique<PageRun>());
  {
    std::vector<std::jthread> clients;
    for (auto& run : runs) clients.emplace_back([&pool, &script, r = run.get()] { runPage(pool, script, *r); });
  }
  for (const auto& run : runs) {
    EXPECT_EQ(run->result.outcome, FastCgiOutcome::Completed) << run->result.failure;
    EXPECT_FALSE(run->sink.body().empty());
  }
}

// Every page takes a child at once: when all are busy another manager starts, so pages that
// wait for each other all run together. Once idle, the managers beyond the first end.
TEST_F(PhpWorkerPoolTest, WhenEveryChildIsBusyThePoolGrowsAndShrinksAgainWhenIdle) {
  idleEnd_ = std::chrono::milliseconds(300);
  PhpWorkerPool& pool = start(2);
  const pid_t first = pool.masterPids().empty() ? 0 : pool.masterPids().front();
  const auto script = page("wait.php", "<?php echo getmypid(); " + std::string(kFlush) + waitForFlag() + " echo ' done';");
  std::vector<std::unique_ptr<PageRun>> runs;
  for (int i = 0; i < 7; ++i) runs.push_back(std::make_unique<PageRun>());
  {
    std::vector<std::jthread> clients;
    for (auto& run : runs) clients.emplace_back([&pool, &script, r = run.get()] { runPage(pool, script, *r); });
    // Every page has started before any may finish: all seven run at the same time.
    EXPECT_TRUE(eventually([&] {
      return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return !r->sink.body().empty(); });
    }));
    EXPECT_GE(pool.masterPids().size(), 4u);
    dir_.write("site/go", "");
  }
  std::set<std::string> pids;
  std::set<pid_t> masters;
  for (const auto& run : runs) {
    EXPECT_EQ(run->result.outcome, FastCgiOutcome::Completed) << run->result.failure;
    const std::string body = run->sink.body();
    ASSERT_TRUE(body.ends_with(" done")) << body;
    pids.insert(body.substr(0, body.find(' ')));
    masters.insert(run->masterPid);
  }
  EXPECT_EQ(pids.size(), 7u);
  EXPECT_TRUE(eventually([&] { return pool.masterPids() == std::vector<pid_t>{first}; }));
  for (const pid_t master : masters) {
    if (master == first) continue;
    EXPECT_TRUE(eventually([&] { return liveInGroup(master).empty(); })) << master;
  }
}

// Pages that have answered and run on hold their children: a request that finds every child
// so held waits for one of them to end rather than start another manager on cores that are
// busy already, and starts one only once they have run on past that wait. Pages abandoned
// before their answer may run away: nobody waits for them.
TEST_F(PhpWorkerPoolTest, PagesRunningOnAfterTheirAnswerAreWaitedForBeforeThePoolGrows) {
  const auto runsOn = page("runs-on.php", "<?php echo 'answered'; " + std::string(kFlush) + waitForFlag());
  const auto hello = page("hello.php", "<?php echo 'hello';");
  struct Case {
    const char* name;
    bool answered;
    std::chrono::milliseconds wait;
    bool waitsForThem;
  };
  const Case cases[] = {
      {"answered pages that end while the request waits", true, std::chrono::milliseconds(30000), true},
      {"answered pages that run on past its wait", true, std::chrono::milliseconds(100), false},
      {"pages abandoned before their answer", false, std::chrono::milliseconds(30000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answeredPagesWait_ = c.wait;
    fs::remove(flagFile());
    PhpWorkerPool& pool = start(2);
    const pid_t first = firstMasterOf(pool);
    detachAfterFirstOutput(pool, runsOn, c.answered);
    detachAfterFirstOutput(pool, runsOn, c.answered);
    EXPECT_EQ(pool.pagesRunningOnAfterTheirAnswer(), c.answered ? 2 : 0);
    PageRun next;
    std::jthread client([&] { runPage(pool, hello, next); });
    if (c.waitsForThem) {
      ASSERT_TRUE(eventually([&] { return pool.requestsWaitingForAChild() == 1; }));
      EXPECT_EQ(pool.masterPids().size(), 1u);
      dir_.write("site/go", "");
      client.join();
      EXPECT_EQ(next.masterPid, first);
    } else {
      client.join();
      EXPECT_NE(next.masterPid, first);
      dir_.write("site/go", "");
    }
    EXPECT_EQ(next.sink.body(), "hello") << next.result.failure;
    EXPECT_TRUE(eventually([&] { return pool.pagesRunningOnAfterTheirAnswer() == 0; }));
    EXPECT_EQ(pool.requestsWaitingForAChild(), 0);
    master_.reset();
  }
}

// After a burst the children hold what they grew to: once the pool has been idle for a
// while they are replaced by fresh ones from the same master, whose opcache stays warm.
TEST_F(PhpWorkerPoolTest, AfterAPauseTheChildrenAreReplacedAndTheMasterStays) {
  refreshWhenIdle_ = std::chrono::milliseconds(300);
  PhpWorkerPool& pool = start(2);
  const pid_t master = firstMasterOf(pool);
  const auto script = page("pid.php", "<?php echo getmypid();");
  const auto cached = page("cached.php", "<?php echo opcache_is_script_cached('" + script.string() + "') ? 'yes' : 'no';");
  // opcache leaves alone a file changed in the last two seconds.
  fs::last_write_time(script, fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::set<std::string> served;
  for (int i = 0; i < 4; ++i) served.insert(bodyOfPage(pool, script));
  EXPECT_TRUE(eventually([&] {
    const auto children = platform::childrenOf(master);
    return children.size() == 2 && std::none_of(children.begin(), children.end(), [&](pid_t child) {
             return served.contains(std::to_string(child));
           });
  }));
  EXPECT_EQ(served.count(bodyOfPage(pool, script)), 0u);
  EXPECT_EQ(bodyOfPage(pool, cached), "yes");
  EXPECT_EQ(firstMasterOf(pool), master);
  EXPECT_EQ(pool.masterPids().size(), 1u);
}

// Pages that come while children are being replaced, or just after, wait for them: none
// is lost, whether it finds a child on its way out or none yet.
TEST_F(PhpWorkerPoolTest, PagesThatComeAsChildrenAreReplacedAreAllServed) {
  refreshWhenIdle_ = std::chrono::milliseconds(30);
  // Room for a busy machine: a child that is never signalled again waits for ever, and one
  // that is ends within moments.
  refreshWait_ = std::chrono::seconds(30);
  PhpWorkerPool& pool = start(3);
  const auto script = page("pid.php", "<?php echo getmypid();");
  std::set<std::string> served;
  for (int i = 0; i < 90; ++i) {
    const std::string pid = bodyOfPage(pool, script);
    ASSERT_FALSE(pid.empty()) << "page " << i;
    served.insert(pid);
    if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 == 0 ? 35 : 60));
  }
  EXPECT_GT(served.size(), 6u) << "the children were hardly replaced";
  // A child that took its signal on its way back to accept() is signalled again.
  EXPECT_FALSE(housekeeping_.containsPart("did not replace")) << housekeeping_.all();
  EXPECT_EQ(notices_.all(), "");
}

// Past its bound the pool starts no more workers: requests queue for the next one that comes
// free, and one that waited its whole bound gives up.
TEST_F(PhpWorkerPoolTest, PastTheWorkerBoundRequestsQueueForAFreeWorkerAndGiveUpAfterTheirWait) {
  maxWorkers_ = 3;
  PhpWorkerPool& pool = start(2);
  const auto script = page("wait.php", "<?php echo getmypid(); " + std::string(kFlush) + waitForFlag() + " echo ' done';");
  auto workers = [&] {
    std::size_t children = 0;
    for (const pid_t master : pool.masterPids()) children += platform::childrenOf(master).size();
    return children;
  };
  std::vector<std::unique_ptr<PageRun>> runs;
  for (int i = 0; i < 7; ++i) runs.push_back(std::make_unique<PageRun>());
  {
    std::vector<std::jthread> clients;
    for (auto& run : runs) clients.emplace_back([&pool, &script, r = run.get()] { runPage(pool, script, *r); });
    auto started = [&] {
      return std::count_if(runs.begin(), runs.end(), [](const auto& r) { return !r->sink.body().empty(); });
    };
    ASSERT_TRUE(eventually([&] { return started() == 3; }));
    EXPECT_EQ(started(), 3);
    EXPECT_LE(workers(), 3u);
    dir_.write("site/go", "");
  }
  for (const auto& run : runs) {
    EXPECT_EQ(run->result.outcome, FastCgiOutcome::Completed) << run->result.failure;
    EXPECT_TRUE(run->sink.body().ends_with(" done")) << run->sink.body();
  }
  EXPECT_LE(workers(), 3u);
}

// Only so many pages run at once while they are quick, each holding its place until its
// lease goes; a page that waits holds no other back, and one that works holds its place.
TEST_F(PhpWorkerPoolTest, QuickPagesTakeTurnsAndALongOneHoldsNoneBack) {
  quickPagesAtOnce_ = 1;
  workingPageAfter_ = longPageAfter_ = std::chrono::hours(1);  // nothing turns long
  {
    PhpWorkerPool& pool = start(2);
    auto first = std::make_unique<PhpWorkerPool::Connection>(pool.connect());
    std::atomic<bool> firstLetGo{false};
    std::atomic<bool> secondRan{false};
    std::jthread second([&] {
      PhpWorkerPool::Connection mine = pool.connect();
      EXPECT_TRUE(firstLetGo.load());  // it waited for the first page's end
      secondRan.store(true);
    });
    firstLetGo.store(true);
    first.reset();
    EXPECT_TRUE(eventually([&] { return secondRan.load(); }));
  }
  master_.reset();

  // A php-cgi child that waits for its request is a page that waits.
  longPageAfter_ = std::chrono::milliseconds(20);
  {
    PhpWorkerPool& pool = start(2);
    PhpWorkerPool::Connection sleeper = pool.connect();  // held throughout
    std::atomic<int> ran{0};
    {
      std::vector<std::jthread> others;
      for (int i = 0; i < 4; ++i) others.emplace_back([&] {
        PhpWorkerPool::Connection mine = pool.connect();
        ran.fetch_add(1);
      });
    }
    EXPECT_EQ(ran.load(), 4);
  }
  master_.reset();

  // A page that works on the core keeps its place, as long as /proc says it works.
  if (!platform::runnableChildren(::getpid())) GTEST_SKIP() << "this kernel keeps no list of children in /proc";
  workingPageAfter_ = std::chrono::hours(1);
  PhpWorkerPool& pool = start(2);
  const auto busy = page("busy.php", "<?php echo 'started'; " + std::string(kFlush) +
                                         "while (!file_exists('" + flagFile().string() + "')) { clearstatcache(); }");
  PageRun working;
  std::jthread worker([&] { runPage(pool, busy, working); });
  ASSERT_TRUE(eventually([&] { return !working.sink.body().empty(); }));
  std::atomic<bool> busyEnded{false};
  std::atomic<bool> nextRan{false};
  std::jthread next([&] {
    PhpWorkerPool::Connection mine = pool.connect();
    EXPECT_TRUE(busyEnded.load());  // it waited for the working page's end
    nextRan.store(true);
  });
  // /proc is asked again and again while the page works, and the next page stays out.
  const auto asked = pool.timesAskedWhetherPagesWork();
  ASSERT_TRUE(eventually([&] { return pool.timesAskedWhetherPagesWork() >= asked + 5; }));
  EXPECT_FALSE(nextRan.load());
  busyEnded.store(true);
  dir_.write("site/go", "");
  worker.join();
  EXPECT_EQ(working.result.outcome, FastCgiOutcome::Completed) << working.result.failure;
  EXPECT_TRUE(eventually([&] { return nextRan.load(); }));
}

TEST_F(PhpWorkerPoolTest, ARequestQueuedPastItsWaitGetsWorkersBusy) {
  maxWorkers_ = 1;
  queueWait_ = std::chrono::milliseconds(200);
  PhpWorkerPool& pool = start(1);
  const auto script = page("wait.php", "<?php echo 'started'; " + std::string(kFlush) + waitForFlag());
  PageRun holding;
  std::jthread client([&] { runPage(pool, script, holding); });
  ASSERT_TRUE(eventually([&] { return !holding.sink.body().empty(); }));
  EXPECT_THROW(pool.connect(), PhpWorkersBusy);
  dir_.write("site/go", "");
  client.join();
  EXPECT_EQ(holding.result.outcome, FastCgiOutcome::Completed) << holding.result.failure;
  EXPECT_NO_THROW(pool.connect());
}

// A request cut off while its page runs (the client went away) leaves the child busy with
// that page: the next request must not queue behind it, and once the page has ended the
// child takes requests again.
TEST_F(PhpWorkerPoolTest, ACutOffPageKeepsItsChildTakenUntilItHasEnded) {
  PhpWorkerPool& pool = start(1);
  const auto slow = page("slow.php", "<?php ignore_user_abort(true); echo 'started'; " + std::string(kFlush) +
                                         waitForFlag() + " file_put_contents(__DIR__ . '/ended', 'yes');");
  const auto hello = page("hello.php", "<?php echo 'hello';");
  PhpWorkerPool::Connection cut = pool.connect();
  const pid_t firstMaster = cut.lease.masterPid();
  PageRun slowRun;
  std::jthread client([&] {
    StringBody none("");
    slowRun.result = runFastCgiRequest(cut.socket.get(), cgiParams(slow, "GET", 0), none, slowRun.sink,
                                       {[&] { return slowRun.sink.body().empty() ? Delivery::Continue : Delivery::Abort; },
                                        std::chrono::milliseconds(5)});
  });
  client.join();
  ASSERT_EQ(slowRun.result.outcome, FastCgiOutcome::Abandoned);
  pool.finishInBackground(std::move(cut), PhpWorkerPool::RunsOn::ClientGone, slowRun.result.requestId,
                          std::move(slowRun.result.unread));

  PageRun during;
  runPage(pool, hello, during);
  EXPECT_EQ(during.sink.body(), "hello");
  EXPECT_NE(during.masterPid, firstMaster) << "the only child still runs the cut-off page";

  dir_.write("site/go", "");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_.path() / "site" / "ended"); }));
  EXPECT_TRUE(eventually([&] {
    PageRun after;
    runPage(pool, hello, after);
    return after.masterPid == firstMaster;
  }));
}

// A master that ends takes its children with it, and the next page starts another.
TEST_F(PhpWorkerPoolTest, KilledMasterIsStartedAgainAndItsOrphanedChildrenEnded) {
  PhpWorkerPool& master = start();
  const auto script = page("hello.php", "<?php echo 'hello';");
  const pid_t killed = firstMasterOf(master);
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(eventually([&] { return liveInGroup(killed).size() == 5; }));
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // Its keeper ends the children it leaves at once.
  EXPECT_TRUE(eventually([&] { return liveInGroup(killed).empty(); })) << liveInGroup(killed).size();

  PageRun right;
  runPage(master, script, right);
  EXPECT_EQ(right.result.outcome, FastCgiOutcome::Completed) << right.result.failure;
  EXPECT_EQ(right.sink.body(), "hello");

  EXPECT_TRUE(housekeeping_.containsPart("ended; the next page starts another")) << housekeeping_.all();
  EXPECT_FALSE(notices_.containsPart("ended")) << notices_.all();
  PageRun after;
  runPage(master, script, after);
  EXPECT_EQ(after.result.outcome, FastCgiOutcome::Completed) << after.result.failure;
  EXPECT_EQ(after.sink.body(), "hello");
  EXPECT_NE(after.masterPid, killed);
}

// A php.ini beside the program is the one used, and saving it takes effect at the very next
// request; a page that was running meanwhile finishes on the master it started on.
TEST_F(PhpWorkerPoolTest, PhpIniChangeTakesEffectAtTheNextRequestWhileRunningPagesFinish) {
  const auto ini = dir_.write("php/php.ini", "memory_limit = 77M\noutput_buffering = 0\n");
  PhpWorkerPool& master = start();
  const auto show = page("show.php", "<?php echo php_ini_loaded_file(), ' ', ini_get('memory_limit');");
  const auto slow = page("slow.php", "<?php echo ini_get('memory_limit'); " + std::string(kFlush) + waitForFlag() +
                                         " echo ' finished';");

  PageRun first;
  runPage(master, show, first);
  EXPECT_EQ(first.sink.body(), ini.string() + " 77M");

  PageRun running;
  std::jthread runningClient([&] { runPage(master, slow, running); });
  ASSERT_TRUE(eventually([&] { return running.sink.body() == "77M"; }));
  const pid_t oldMaster = firstMasterOf(master);

  // Saved the way editors do: a new file renamed over the old.
  dir_.write("php/php.ini.new", "memory_limit = 99M\n");
  fs::rename(phpFolder() / "php.ini.new", ini);
  PageRun next;
  runPage(master, show, next);
  EXPECT_EQ(next.sink.body(), ini.string() + " 99M");
  EXPECT_NE(next.masterPid, oldMaster);
  EXPECT_FALSE(liveInGroup(oldMaster).empty()) << "the old master must wait for its running page";

  // Written in place this time.
  dir_.write("php/php.ini", "memory_limit = 111M\n");
  PageRun third;
  runPage(master, show, third);
  EXPECT_EQ(third.sink.body(), ini.string() + " 111M");

  dir_.write("site/go", "");
  runningClient.join();
  EXPECT_EQ(running.result.outcome, FastCgiOutcome::Completed) << running.result.failure;
  EXPECT_EQ(running.sink.body(), "77M finished");
  EXPECT_TRUE(eventually([&] { return liveInGroup(oldMaster).empty(); }));
  EXPECT_TRUE(notices_.containsPart("configuration changed")) << notices_.all();
}

TEST_F(PhpWorkerPoolTest, ScanFolderChangeTakesEffectAtTheNextRequest) {
  const fs::path scan = dir_.path() / "conf.d";
  fs::create_directories(scan);
  ASSERT_EQ(::setenv("PHP_INI_SCAN_DIR", scan.c_str(), 1), 0);
  struct Unset {
    ~Unset() { ::unsetenv("PHP_INI_SCAN_DIR"); }
  } unset;
  {
    PhpWorkerPool& master = start();
    const auto show = page("show.php", "<?php echo ini_get('memory_limit');");
    PageRun before;
    runPage(master, show, before);
    dir_.write("conf.d/50-limit.ini", "memory_limit = 66M\n");
    PageRun after;
    runPage(master, show, after);
    EXPECT_NE(before.sink.body(), "66M");
    EXPECT_EQ(after.sink.body(), "66M");
    master_.reset();
  }
}

// php-cgi looks for php.ini in its working folder first; Pagewick's working folder and the
// pages' folders are the user's, and a php.ini there must not change PHP.
TEST_F(PhpWorkerPoolTest, PhpIniInTheWorkingFolderOrBesideThePageIsNotLoaded) {
  dir_.write("cwd/php.ini", "memory_limit = 55M\n");
  dir_.write("site/php.ini", "memory_limit = 56M\n");
  test::WorkingDirectory cwd(dir_.path() / "cwd");
  PhpWorkerPool& master = start();
  const auto show = page("show.php", "<?php echo php_ini_loaded_file(), ' ', ini_get('memory_limit');");
  PageRun run;
  runPage(master, show, run);
  EXPECT_EQ(run.result.outcome, FastCgiOutcome::Completed) << run.result.failure;
  EXPECT_EQ(run.sink.body().find(dir_.path().string()), std::string::npos) << run.sink.body();
  EXPECT_EQ(run.sink.body().find("55M"), std::string::npos) << run.sink.body();
  EXPECT_EQ(run.sink.body().find("56M"), std::string::npos) << run.sink.body();
}

// Switching the program link, as Debian's alternatives do, is a change of PHP; a link to
// nothing leaves the running master serving rather than none.
TEST_F(PhpWorkerPoolTest, SwitchedProgramLinkRestartsAndABrokenOneKeepsTheRunningMaster) {
  PhpWorkerPool& master = start();
  const auto script = page("hello.php", "<?php echo 'hello';");
  auto relink = [&](const fs::path& target) {
    fs::create_symlink(target, phpFolder() / "php-cgi.new");
    fs::rename(phpFolder() / "php-cgi.new", phpFolder() / "php-cgi");
  };
  PageRun first;
  runPage(master, script, first);

  relink(fs::canonical("/usr/bin/php-cgi"));
  PageRun switched;
  runPage(master, script, switched);
  EXPECT_EQ(switched.sink.body(), "hello");
  EXPECT_NE(switched.masterPid, first.masterPid);

  relink(dir_.path() / "nowhere" / "php-cgi");
  PageRun broken;
  runPage(master, script, broken);
  EXPECT_EQ(broken.sink.body(), "hello");
  EXPECT_EQ(broken.masterPid, switched.masterPid);
  EXPECT_TRUE(notices_.containsPart("could not be started again")) << notices_.all();
}

TEST_F(PhpWorkerPoolTest, WatchesTheProgramThroughItsLinksAndThePhpFolder) {
  PhpWorkerPool& master = start();
  const auto watched = master.watchedPaths();
  auto has = [&](const fs::path& p) { return std::find(watched.begin(), watched.end(), p) != watched.end(); };
  EXPECT_TRUE(has(phpFolder() / "php-cgi"));
  EXPECT_TRUE(has(fs::path("/usr/bin/php-cgi")));
  EXPECT_TRUE(has(fs::canonical("/usr/bin/php-cgi")));
  EXPECT_TRUE(has(phpFolder() / "php.ini"));
}

TEST_F(PhpWorkerPoolTest, NothingIsLeftAfterDestructionEvenWithAPageRunning) {
  // A runtime folder of this test's own, so that masters of tests running beside it do not
  // count.
  test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  const char* previous = std::getenv("XDG_RUNTIME_DIR");
  const std::string previousValue = previous ? previous : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  struct Restore {
    bool had;
    std::string value;
    ~Restore() {
      if (had) ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
      else ::unsetenv("XDG_RUNTIME_DIR");
    }
  } restore{previous != nullptr, previousValue};
  const fs::path base = runtime.path();
  auto ourFolders = [&] {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(base))
      if (entry.path().filename().string().starts_with("pagewick-php-")) found.insert(entry.path());
    return found;
  };
  const auto foldersBefore = ourFolders();

  start();
  const pid_t masterPid = firstMasterOf(*master_);
  const auto script = page("wait.php", "<?php echo 'started'; " + std::string(kFlush) + waitForFlag());
  PageRun run;
  std::jthread client([&] { runPage(*master_, script, run); });
  ASSERT_TRUE(eventually([&] { return run.sink.body() == "started"; }));
  EXPECT_EQ(ourFolders().size(), foldersBefore.size() + 1);

  master_.reset();
  client.join();
  EXPECT_EQ(run.result.outcome, FastCgiOutcome::ConnectionLost);
  EXPECT_TRUE(liveInGroup(masterPid).empty());
  for (const auto& p : processes()) EXPECT_FALSE(p.parent == ::getpid() && p.state != 'Z') << p.pid;
  EXPECT_EQ(ourFolders(), foldersBefore);
}

TEST(PhpWorkerPoolStart, MissingProgramGivesAClearErrorInsteadOfWaitingForEver) {
  test::TempDir dir;
  Collected notices;
  PhpWorkerPool::Options options;
  options.phpCgi = dir.path() / "php" / "php-cgi";
  options.diagnostics = std::make_shared<test::CallbackDiagnostics>([&](std::string_view m) { notices.add(m); });
  PhpWorkerPool master(std::move(options));
  // Every request tries again, and each is told why at once.
  for (int i = 0; i < 3; ++i) {
    try {
      master.connect();
      ADD_FAILURE() << "connected to a php-cgi that does not exist";
    } catch (const PhpCgiUnavailable& e) {
      EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(firstMasterOf(master), 0);
  // Told once, at the first page that met it, not at every page.
  const std::string told = notices.all();  // each notice followed by "|"
  EXPECT_EQ(std::count(told.begin(), told.end(), '|'), 1) << told;
  EXPECT_NE(told.find("No such file"), std::string::npos) << told;

  // Once php-cgi is there, the next request runs on it.
  fs::create_directories(dir.path() / "php");
  fs::create_symlink("/usr/bin/php-cgi", dir.path() / "php" / "php-cgi");
  EXPECT_NO_THROW(master.connect());
}

}  // namespace
}  // namespace pagewick::php

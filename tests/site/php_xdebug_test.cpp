// Xdebug on demand, with Debian's php-xdebug: ordinary pages run without it even where PHP's
// scan folder loads it, and a request that asks for a debugger runs on a worker of its own
// that connects to the IDE. The IDE here is a small DBGp client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <glob.h>
#include <string>

#include "gateway/php_command.h"
#include "site/php_site_fixture.h"
#include "support/eventually.h"

namespace pagewick::site {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> globbed(const std::string& pattern) {
  glob_t found{};
  std::vector<std::string> paths;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
    for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  ::globfree(&found);
  return paths;
}

// The IDE's end of DBGp: it listens, the debugger engine in PHP connects and sends its init
// packet, then answers each command. Each message comes as "LENGTH\0XML\0".
class DbgpListener {
 public:
  DbgpListener() : listening_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listening_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listening_.get(), 4) != 0 ||
        ::getsockname(listening_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the DBGp listener cannot listen");
    port_ = ntohs(address.sin_port);
  }

  unsigned short port() const { return port_; }

  // Whether an engine connected within `limit`; its init packet is then init().
  bool accept(std::chrono::milliseconds limit) {
    pollfd watch{listening_.get(), POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(limit.count())) != 1) return false;
    session_ = platform::UniqueFd(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // An engine that falls silent fails the test instead of holding it.
    const timeval patience{30, 0};
    ::setsockopt(session_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    init_ = read();
    return static_cast<bool>(session_);
  }
  const std::string& init() const { return init_; }

  // Sends `command` with the next transaction id and gives the engine's response.
  std::string command(const std::string& command) {
    const std::string text = command + " -i " + std::to_string(++transaction_) + '\0';
    if (!test::sendAll(session_.get(), text)) return {};
    return read();
  }

  void close() { session_.reset(); }

 private:
  std::string read() {
    std::string message;
    int nulls = 0;
    char c = 0;
    while (nulls < 2) {
      const ssize_t n = ::recv(session_.get(), &c, 1, 0);
      if (n <= 0) return message;
      if (c == '\0') {
        ++nulls;
        continue;
      }
      if (nulls == 1) message += c;
    }
    return message;
  }

  platform::UniqueFd listening_;
  platform::UniqueFd session_;
  unsigned short port_ = 0;
  std::string init_;
  int transaction_ = 0;
};

// PHP's scan folder as a developer who installed php-xdebug has it: the system's files, Xdebug
// loaded for every program, and where the IDE listens.
class PhpXdebugTest : public PhpSiteTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(globbed("/usr/lib/php/*/xdebug.so").empty()) << "php-xdebug is not installed (scripts/setup)";
    for (const std::string& ini : globbed("/etc/php/*/cgi/conf.d/*.ini"))
      if (ini.find("xdebug") == std::string::npos)
        fs::create_symlink(ini, scan_.path() / fs::path(ini).filename());
    scan_.write("20-xdebug.ini", "zend_extension=xdebug.so\n");
    scan_.write("99-ide.ini", "xdebug.client_host=127.0.0.1\nxdebug.client_port=" + std::to_string(ide_.port()) + "\n");
    // Read by php-cgi as PHP's own scan folder; Pagewick passes it on.
    ::setenv("PHP_INI_SCAN_DIR", scan_.path().c_str(), 1);
    PhpSiteTest::SetUp();
    dir_.write("root/loaded.php", "<?php echo extension_loaded('xdebug') ? 'loaded' : 'not loaded';");
    dir_.write("root/sum.php", "<?php\n$a = 1;\n$b = $a + 1;\necho 'sum ', $a + $b;\n");
  }
  void TearDown() override {
    PhpSiteTest::TearDown();
    ::unsetenv("PHP_INI_SCAN_DIR");
  }

  std::string fileUri(const std::string& page) { return "file://" + fs::canonical(docRoot_ + page).string(); }

  test::TempDir scan_;
  DbgpListener ide_;
};

TEST_F(PhpXdebugTest, AnOrdinaryPageRunsWithoutXdebugAndReachesNoIde) {
  EXPECT_EQ(test::bodyOf(get("/loaded.php")), "not loaded");
  EXPECT_EQ(test::bodyOf(get("/loaded.php?XDEBUG_SESSION_STOP=1")), "not loaded");  // no trigger
  // Had the page connected, it would have done so before its answer.
  EXPECT_FALSE(ide_.accept(0ms));
}

// Another host's triggers run the page as any other: no debug worker starts for it, and no
// session reaches the developer's IDE (an engine connects before the page answers). Nor does
// this machine's browser on a name that is not this machine's (a rebound one) reach the
// page at all.
TEST_F(PhpXdebugTest, AnotherHostsTriggerRunsAnOrdinaryPage) {
  const std::string port = std::to_string(site_->port());
  for (const std::string trigger :
       {"/loaded.php?XDEBUG_SESSION_START=ide HTTP/1.1\r\n", "/loaded.php HTTP/1.1\r\nCookie: XDEBUG_SESSION=ide\r\n"}) {
    const std::string answer =
        test::exchange(site_->port(), "GET " + trigger + "Host: localhost:" + port + "\r\n\r\n", false, "127.0.0.2");
    EXPECT_EQ(test::bodyOf(answer), "not loaded") << trigger;
    EXPECT_FALSE(ide_.accept(0ms)) << trigger;
    const std::string rebound =
        test::exchange(site_->port(), "GET " + trigger + "Host: rebind.attacker.example\r\n\r\n");
    EXPECT_EQ(statusOf(rebound), "403 Forbidden") << rebound;
    EXPECT_FALSE(ide_.accept(0ms)) << trigger;
  }
  // Only the ordinary manager ever ran.
  EXPECT_EQ(site_->pool().masterPids().size(), 1u);
}

// On a debug worker a page sees the request as it does on any other: the same CGI variables,
// folder and method, nothing of Pagewick's own.
TEST_F(PhpXdebugTest, ADebuggedPageSeesWhatAnOrdinaryPageSees) {
  dir_.write("root/sub/env.php",
             "<?php foreach (['REQUEST_METHOD', 'SCRIPT_NAME', 'PHP_SELF', 'PATH_INFO', 'PATH_TRANSLATED',"
             " 'SCRIPT_FILENAME', 'QUERY_STRING', 'REQUEST_URI', 'DOCUMENT_ROOT'] as $k)"
             " echo $k, '=', $_SERVER[$k] ?? '-', \"\\n\";"
             " echo 'cwd=', getcwd(), \"\\n\", 'charset=', ini_get('default_charset'), \"\\n\";"
             " foreach (array_merge(array_keys($_SERVER), array_keys(getenv())) as $k)"
             " if (str_starts_with($k, 'PAGEWICK')) echo 'ours=', $k, \"\\n\";");
  dir_.write("root/index.php", "<?php require __DIR__ . '/sub/env.php';");
  for (const std::string target : {"/sub/env.php?a=1", "/sub/env.php/more/path", "/readable/url"}) {
    const std::string ordinary = test::bodyOf(get(target));
    auto debugged = std::async(std::launch::async, [&] {
      return test::bodyOf(get(target, "GET", "", "Cookie: XDEBUG_SESSION=ide\r\n"));
    });
    ASSERT_TRUE(ide_.accept(30s)) << target;
    while (contains(ide_.command("run"), "status=\"break\"")) {
    }
    ide_.close();
    EXPECT_EQ(debugged.get(), ordinary) << target;
    EXPECT_FALSE(contains(ordinary, "ours=")) << ordinary;
  }
}

// A file added to PHP's scan folder reaches the next page, and Xdebug stays out of it.
TEST_F(PhpXdebugTest, AChangedScanFolderReachesOrdinaryPagesWithoutXdebug) {
  dir_.write("root/precision.php", "<?php echo ini_get('precision'), ' ', extension_loaded('xdebug') ? 'x' : '-';");
  const std::string before = test::bodyOf(get("/precision.php"));
  EXPECT_TRUE(before.ends_with(" -")) << before;
  scan_.write("30-precision.ini", "precision=5\n");
  std::string seen;
  EXPECT_TRUE(test::eventually([&] { return (seen = test::bodyOf(get("/precision.php"))) == "5 -"; })) << seen;
}

// A page asked for with either trigger stops at a breakpoint on its own line, other pages are
// answered meanwhile, and the browser gets the whole answer once the IDE runs on.
TEST_F(PhpXdebugTest, ATriggeredPageStopsAtABreakpointInTheIdeAndAnswersWhole) {
  for (const std::string& trigger : {std::string("Cookie: XDEBUG_SESSION=ide\r\n"), std::string()}) {
    const std::string target = trigger.empty() ? "/sum.php?XDEBUG_SESSION_START=ide" : "/sum.php";
    auto answer = std::async(std::launch::async, [&] { return get(target, "GET", "", trigger); });
    ASSERT_TRUE(ide_.accept(30s)) << "no debugger connected for " << target;
    EXPECT_TRUE(contains(ide_.init(), "fileuri=\"" + fileUri("sum.php") + "\"")) << ide_.init();

    EXPECT_TRUE(contains(ide_.command("breakpoint_set -t line -f " + fileUri("sum.php") + " -n 3"), "id=\""));
    EXPECT_TRUE(contains(ide_.command("run"), "status=\"break\""));
    const std::string stack = ide_.command("stack_get");
    EXPECT_TRUE(contains(stack, "filename=\"" + fileUri("sum.php") + "\" lineno=\"3\"")) << stack;

    // Paused, the page holds its own worker only.
    EXPECT_EQ(test::bodyOf(get("/loaded.php")), "not loaded");
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

    EXPECT_TRUE(contains(ide_.command("run"), "status=\"stopping\""));
    ide_.command("run");
    ide_.close();
    EXPECT_EQ(test::bodyOf(answer.get()), "sum 3");
  }
  EXPECT_EQ(notices_.entries().size(), 0u);
}

// Without php-xdebug (here: a PHP whose extensions are elsewhere), a triggered page runs as
// usual, and Pagewick says once how to have a debugger.
TEST_F(PhpSiteTest, ATriggeredPageWithoutXdebugRunsAsUsualAndTheNoticeSaysOnceHowToInstallIt) {
  test::TempDir php;
  fs::create_symlink(fs::canonical(buildDir() + "/php/php-cgi"), php.path() / "php-cgi");
  php.write("php.ini", "extension_dir=" + (php.path() / "none").string() + "\n");
  test::TempDir emptyScan;
  ::setenv("PHP_INI_SCAN_DIR", emptyScan.path().c_str(), 1);
  start((php.path() / "php-cgi").string());
  ::unsetenv("PHP_INI_SCAN_DIR");
  dir_.write("root/hello.php", "<?php echo 'hello';");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(test::bodyOf(get("/hello.php?XDEBUG_SESSION_START=ide", "GET", "", "Cookie: XDEBUG_SESSION=ide\r\n")),
              "hello");
  const auto told = notices_.entries();
  ASSERT_EQ(told.size(), 1u) << testing::PrintToString(told);
  EXPECT_TRUE(contains(told[0], "apt install php-xdebug")) << told[0];
}

}  // namespace
}  // namespace pagewick::site

// What another host, or a web page that points a name of its own at this machine, may get
// from the developer's server: only this machine's names are answered, and only the
// developer at this machine's browser sees a failed page's detail. 127.0.0.2 stands for
// another host.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "site/local_names.h"
#include "site/php_site_fixture.h"

namespace pagewick::site {
namespace {

class OtherHostsTest : public PhpSiteTest {
 protected:
  void SetUp() override {
    PhpSiteTest::SetUp();
    dir_.write("hosts", "127.0.0.1\tlocalhost\n::1 localhost ip6-localhost\n127.0.0.1 myproject.test # a project\n");
    start(buildDir() + "/php/php-cgi", 10000, [this](Site::Config& config) { config.hostsFile = (dir_.path() / "hosts").string(); });
    dir_.write("root/thrown.php", "<?php\nthrow new RuntimeException('it broke');\n");
  }

  std::string getWithHost(const std::string& target, const std::string& host, const char* source = nullptr) {
    return test::exchange(site_->port(), "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", false, source);
  }
};

TEST_F(OtherHostsTest, OnlyThisMachinesNamesAreAnswered) {
  const std::string machine = LocalNames::thisMachinesName();
  const std::string port = std::to_string(site_->port());
  struct Case {
    std::string host;
    std::string status;
  };
  std::vector<Case> cases = {
      {"localhost:" + port, "200 OK"},
      {"LocalHost.", "200 OK"},
      {"app.localhost:" + port, "200 OK"},
      {"127.0.0.1:" + port, "200 OK"},
      {"[::1]:" + port, "200 OK"},
      {"192.168.1.7", "200 OK"},
      {"myproject.test", "200 OK"},
      {"MyProject.Test:" + port, "200 OK"},
      {"rebind.attacker.example", "403 Forbidden"},
      {"localhost.attacker.example:" + port, "403 Forbidden"},
      {"a.test", "403 Forbidden"},
      {"ip6-localhost", "200 OK"},
  };
  if (!machine.empty()) {
    cases.push_back({machine, "200 OK"});
    cases.push_back({machine + ".local:" + port, "200 OK"});
  }
  for (const auto& c : cases) {
    for (const std::string target : {"/echo.php", "/a.txt"}) {
      const std::string answer = getWithHost(target, c.host);
      EXPECT_EQ(statusOf(answer), c.status) << c.host << " " << target << "\n" << answer;
    }
  }
  // One line that says which names are served and how to add one; nothing of the page.
  const std::string refused = getWithHost("/echo.php", "rebind.attacker.example:" + port);
  EXPECT_EQ(headerOf(refused, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(contains(test::bodyOf(refused), "\"rebind.attacker.example\" is not a name of this machine")) << refused;
  EXPECT_TRUE(contains(test::bodyOf(refused), "127.0.0.1 rebind.attacker.example")) << refused;
  // A full URL in the request line names the host as a Host header does.
  const std::string absolute =
      test::exchange(site_->port(), "GET http://rebind.attacker.example/echo.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(statusOf(absolute), "403 Forbidden") << absolute;
  // No Host at all (HTTP/1.0) cannot come from a rebound name.
  EXPECT_EQ(statusOf(test::exchange(site_->port(), "GET /a.txt HTTP/1.0\r\n\r\n")), "200 OK");
  // A name added to the hosts file is served from the next request on.
  EXPECT_EQ(statusOf(getWithHost("/a.txt", "later.test")), "403 Forbidden");
  std::ofstream(dir_.path() / "hosts", std::ios::app) << "127.0.0.1 later.test\n";
  EXPECT_EQ(statusOf(getWithHost("/a.txt", "later.test")), "200 OK");
}

// The failed page's detail is the developer's: a client on this machine that used one of its
// names. Another host gets the plain 500.
TEST_F(OtherHostsTest, OnlyTheDeveloperSeesAFailedPagesDetail) {
  const std::string port = std::to_string(site_->port());
  for (const std::string& host : std::vector<std::string>{"localhost:" + port, "127.0.0.1:" + port, "myproject.test"})
    EXPECT_TRUE(contains(test::bodyOf(getWithHost("/thrown.php", host)), "it broke")) << host;
  const std::string other = getWithHost("/thrown.php", "localhost:" + port, "127.0.0.2");
  EXPECT_EQ(statusOf(other), "500 Internal Server Error") << other;
  EXPECT_EQ(test::bodyOf(other), "") << other;
}

}  // namespace
}  // namespace pagewick::site

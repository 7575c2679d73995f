// The request handler behind the real server, with the real php-cgi and dispatcher.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <thread>
#include <tuple>

#include "http/http_server.h"
#include "text/line_splitter.h"
#include "gateway/php_command.h"
#include "site/php_site_fixture.h"
#include "site/site.h"
#include "support/fixed_client.h"
#include "support/nowhere_site.h"
#include "support/eventually.h"
#include "support/raw_client.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace pagewick::site {
namespace {

namespace fs = std::filesystem;

TEST_F(PhpSiteTest, PagesReceiveTheRequestAsCgiDescribesIt) {
  const std::string answer = get("/echo.php?x=1&name=a%20b", "GET", "",
                                 "User-Agent: test-agent\r\nAccept-Language: ja\r\nCookie: a=1; b=2\r\nProxy: http://evil\r\n");
  EXPECT_EQ(statusOf(answer), "200 OK");
  // PHP's own headers go out as the page sent them.
  EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json");
  EXPECT_EQ(headerOf(answer, "X-From-Page"), "yes");
  const std::string body = test::bodyOf(answer);
  for (const std::string& part : std::vector<std::string>{
           R"("method":"GET","get":{"x":"1","name":"a b"},"post":[],"cookie":{"a":"1","b":"2"})",
           R"("uri":"/echo.php?x=1&name=a%20b","query":"x=1&name=a%20b","host":")" + host() + "\"",
           R"("agent":"test-agent","language":"ja","proxy":null,"remote":"127.0.0.1","port":")" +
               std::to_string(site_->port()) + "\"",
           R"("script":"echo.php","name":"/echo.php","self":"/echo.php","cwd":"root","argument":false)",
       }) {
    EXPECT_TRUE(contains(body, part)) << part << "\n" << body;
  }

  EXPECT_TRUE(contains(test::bodyOf(get("/sub/where.php")), "sub /sub/where.php"));

  // The log line is the command line that would run the page, whatever runs it.
  const auto entries = log_->entries();
  ASSERT_EQ(entries.size(), 2u) << testing::PrintToString(entries);
  EXPECT_EQ(entries[0], gateway::commandLine("\"" + buildDir() + "/php/php-cgi\"", buildDir() + "/call.php",
                                    "_GX_filepath=" + docRoot_ + "/echo.php&_GX_cmd=GET&_GX_httppath=http://" + host() +
                                        "/echo.php?x=1&name=a%20b&x=1&name=a%20b"));
}

TEST_F(PhpSiteTest, QueryAndBodyStayApartAfterAPost) {
  const std::string body = test::bodyOf(
      get("/echo.php?x=1", "POST", "user=u&password=secret", "Content-Type: application/x-www-form-urlencoded\r\n"));
  EXPECT_TRUE(contains(body, R"("method":"POST","get":{"x":"1"},"post":{"user":"u","password":"secret"})")) << body;
  EXPECT_TRUE(contains(body, R"("uri":"/echo.php?x=1","query":"x=1")")) << body;

  const std::string json = R"({"a":[1,2],"b":"\u00e9"})";
  const std::string input = test::bodyOf(get("/echo.php", "POST", json, "Content-Type: application/json\r\n"));
  EXPECT_TRUE(contains(input, R"("post":[])")) << input;
  EXPECT_TRUE(contains(input, R"("input":"{\"a\":[1,2],\"b\":\"\\u00e9\"}")")) << input;
  EXPECT_TRUE(contains(input, R"("type":"application/json")")) << input;

  // A body far past what a command line could carry.
  const std::string long_ = test::bodyOf(get("/echo.php", "POST", "a=" + std::string(300 * 1024, 'x'),
                                             "Content-Type: application/x-www-form-urlencoded\r\n"));
  EXPECT_TRUE(contains(long_, R"("post":{"a":")" + std::string(300 * 1024, 'x') + "\"}")) << long_.size() << long_.substr(0, 300);
}

TEST_F(PhpSiteTest, AMultipartUploadOfSeveralMiBArrivesInFiles) {
  // PHP's own bounds for uploads (2 MiB by default) are its configuration's: a php.ini in
  // the PHP folder raises them, as a user would.
  test::TempDir php;
  fs::create_symlink(fs::canonical(buildDir() + "/php/php-cgi"), php.path() / "php-cgi");
  php.write("php.ini", "upload_max_filesize = 16M\npost_max_size = 16M\n");
  start((php.path() / "php-cgi").string());
  std::string content(5 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  dir_.write("root/expected.bin", content);
  const std::string boundary = "----pagewick-boundary";
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--" +
                           boundary + "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"データ.bin\"\r\n" +
                           "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  const std::string answer =
      get("/echo.php", "POST", body, "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n");
  const std::string page = test::bodyOf(answer);
  EXPECT_TRUE(contains(page, R"("post":{"note":"hello"})")) << page;
  const std::string size = std::to_string(content.size());
  EXPECT_TRUE(contains(page, R"("files":{"upload":{"name":"データ.bin","size":)" + size + R"(,"error":0,"same":true}})"))
      << page;
}

TEST_F(PhpSiteTest, StatusContentTypeAndCookiesComeFromThePage) {
  struct Case {
    std::string target;
    std::string status;
    std::string contentType;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/status.php", "404 Not Found", "text/html; charset=UTF-8", "status page"},
      {"/status.php?code=201", "201 Created", "text/html; charset=UTF-8", "status page"},
      {"/status.php?code=299", "299 Unknown", "text/html; charset=UTF-8", "status page"},
      // A page that sets no type is read as UTF-8 when it is (see PageCharset's cases).
      {"/plain.php", "200 OK", "text/html; charset=UTF-8", "no type set"},
      {"/css.php", "200 OK", "text/css", "body { color: blue; }"},
      {"/xml.php", "200 OK", "text/xml", R"(<?xml version="1.0" encoding="UTF-8"?><answer/>)"},
      {"/fatal.php", "500 Internal Server Error", "text/html; charset=UTF-8", "before "},
  };
  for (const auto& c : cases) {
    const std::string answer = get(c.target);
    EXPECT_EQ(statusOf(answer), c.status) << c.target;
    EXPECT_EQ(headerOf(answer, "Content-Type"), c.contentType) << c.target;
    EXPECT_EQ(test::bodyOf(answer), c.body) << c.target;
    EXPECT_EQ(headerOf(answer, "Content-Length"), std::to_string(c.body.size())) << c.target;
  }
  // The fatal error went to the log, not into the page.
  const auto errors = errorLines();
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) { return contains(e, "no_such_function"); }))
      << testing::PrintToString(errors);
}

TEST_F(PhpSiteTest, ASessionContinuesAcrossRequests) {
  const std::string first = get("/session.php");
  EXPECT_EQ(test::bodyOf(first), "visits=1");
  std::vector<std::string> cookies;
  for (std::size_t at = first.find("\r\nSet-Cookie: "); at != std::string::npos;
       at = first.find("\r\nSet-Cookie: ", at + 1)) {
    const std::size_t start = at + 14;
    cookies.push_back(first.substr(start, std::min(first.find(';', start), first.find('\r', start)) - start));
  }
  ASSERT_EQ(cookies.size(), 2u) << test::headOf(first);
  EXPECT_EQ(cookies[1], "plain=value");
  const std::string second = get("/session.php", "GET", "", "Cookie: " + cookies[0] + "\r\n");
  EXPECT_EQ(test::bodyOf(second), "visits=2");
}

TEST_F(PhpSiteTest, KeepsEveryByteOfTheOutput) {
  EXPECT_EQ(test::bodyOf(get("/bytes.php")), std::string("a\0b\nc\rd\x82", 8));
  std::string data(5949, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 3 == 0 ? '\n' : i * 7);
  dir_.write("root/data.bin", data);
  const std::string binary = get("/readfile.php");
  EXPECT_EQ(headerOf(binary, "Content-Type"), "application/octet-stream");
  EXPECT_TRUE(test::bodyOf(binary) == data);
  // Far past what is held in memory: the rest goes through a temporary file, whole.
  const std::string big = test::bodyOf(get("/big.php?mib=9"));
  EXPECT_EQ(big.size(), 9u * 1024 * 1024);
  EXPECT_EQ(big.find_first_not_of(std::string("x\n")), std::string::npos);
}

// HEAD has the headers of GET, Content-Length included, and no body; the page still runs and
// sees the method the client sent.
TEST_F(PhpSiteTest, HeadRunsThePageAndSendsNoBody) {
  const std::string answer = get("/echo.php?touch=1", "HEAD");
  EXPECT_EQ(statusOf(answer), "200 OK");
  EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json");
  EXPECT_EQ(test::bodyOf(answer), "");
  EXPECT_TRUE(fs::exists(docRoot_ + "touched"));
  dir_.write("root/method.php", "<?php echo $_SERVER['REQUEST_METHOD'], ' ', str_repeat('x', 1000);");
  const std::string head = get("/method.php", "HEAD");
  EXPECT_EQ(headerOf(head, "Content-Length"), "1005");
  EXPECT_EQ(test::bodyOf(head), "");
  EXPECT_EQ(headerOf(get("/method.php"), "Content-Length"), "1004");
}

TEST_F(PhpSiteTest, RedirectsToPathsOnTheSameHost) {
  const std::string same = get("/redirect_same_host.php");
  EXPECT_EQ(statusOf(same), "302 Moved Temporarily");
  EXPECT_EQ(headerOf(same, "Location"), "/sub/where.php?from=1");
  EXPECT_EQ(test::bodyOf(same), "");
  const std::string relative = get("/redirect_relative.php");
  EXPECT_EQ(headerOf(relative, "Location"), "next.php");
  EXPECT_EQ(test::bodyOf(relative), "");
}

TEST_F(PhpSiteTest, ErrorOutputGoesToTheLogAndNeverIntoTheAnswer) {
  const std::string answer = get("/log.php");
  EXPECT_EQ(statusOf(answer), "200 OK");
  EXPECT_EQ(headerOf(answer, "Location"), "");
  EXPECT_EQ(test::bodyOf(answer), "logged");
  EXPECT_FALSE(contains(answer, "evil"));
  const auto errors = errorLines();
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) { return contains(e, "first"); }));
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [](const std::string& e) { return contains(e, "Location: http://evil.example/"); }))
      << testing::PrintToString(errors);
}

TEST_F(PhpSiteTest, ParametersCannotChooseThePageThatRuns) {
  const std::string target = "/echo.php?_GX_filepath=" + docRoot_ + "evil.php&_GX_cmd=GET&PAGEWICK_ARGUMENT=x";
  const std::string body = test::bodyOf(get(target));
  EXPECT_TRUE(contains(body, R"("script":"echo.php")")) << body;
  const std::string posted = test::bodyOf(get("/echo.php", "POST", "_GX_filepath=" + docRoot_ + "evil.php",
                                              "Content-Type: application/x-www-form-urlencoded\r\n"));
  EXPECT_TRUE(contains(posted, R"("script":"echo.php")")) << posted;
  EXPECT_FALSE(fs::exists(docRoot_ + "evil-ran"));
}

TEST_F(PhpSiteTest, APhpIniInTheWorkingFolderOrTheRootIsNeverLoaded) {
  test::TempDir work;
  work.write("php.ini", "precision = 3\n");
  dir_.write("root/php.ini", "precision = 4\n");
  const test::WorkingDirectory inside(work.path());
  start(buildDir() + "/php/php-cgi");
  EXPECT_EQ(test::bodyOf(get("/ini.php")), "14");
}

TEST_F(PhpSiteTest, AChangeToPhpsConfigurationTakesEffectAtTheNextRequest) {
  test::TempDir php;
  fs::create_symlink(fs::canonical(buildDir() + "/php/php-cgi"), php.path() / "php-cgi");
  php.write("php.ini", "precision = 5\n");
  start((php.path() / "php-cgi").string());
  EXPECT_EQ(test::bodyOf(get("/ini.php")), "5");
  php.write("php.ini", "precision = 7\n");
  std::string seen;
  EXPECT_TRUE(test::eventually([&] { return (seen = test::bodyOf(get("/ini.php"))) == "7"; })) << seen;
}

TEST_F(PhpSiteTest, AnswersFilesWithTheirTypeAndRefusesWhatIsOutsideTheRoot) {
  const std::string css = get("/style.css");
  EXPECT_EQ(css.substr(0, 41), "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n");
  EXPECT_NE(test::headOf(css).find("\r\nContent-Length: 21\r\nConnection: keep-alive\r\n\r\n"), std::string::npos);
  EXPECT_EQ(test::bodyOf(css), "body { color: red; }\n");
  EXPECT_EQ(test::bodyOf(get("/sub\\b.txt")), "in sub\n");

  // Neither a folder nor a named pipe is a file to send or run.
  fs::create_directories(docRoot_ + "folder.php");
  ASSERT_EQ(::mkfifo((docRoot_ + "pipe.txt").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/../outside.php", "500 Internal Server Error"},
      {"/%2e%2e/outside.php", "500 Internal Server Error"},
      {"/sub/..%5C..%5Coutside.php", "500 Internal Server Error"},
      {"/sub/..\\..\\outside.php", "500 Internal Server Error"},
      {"/sub/../../outside.php", "500 Internal Server Error"},
      {"/a.txt/../../outside.php", "500 Internal Server Error"},
      {"http://localhost/../outside.php", "500 Internal Server Error"},
      {"http://localhost/sub/%2E%2E/%2e%2E/outside.php", "500 Internal Server Error"},
      // Escapes are decoded once: what is left of a double escape or an overlong form is
      // a name like any other, and there is no such file.
      {"/%252e%252e/outside.php", "404 Not Found"},
      {"/%c0%ae%c0%ae/outside.php", "404 Not Found"},
      {"/%e0%80%ae%e0%80%ae/outside.php", "404 Not Found"},
      {"/sub/", "404 Not Found"},  // a folder with neither index.php nor index.html
      {"/missing.php", "404 Not Found"},
      {"/missing/a.txt", "404 Not Found"},
      {"/a.txt/x.txt", "404 Not Found"},
      {"/", "404 Not Found"},
      {"/missing.txt", "404 Not Found"},
      {"/folder.php", "301 Moved Permanently"},  // a folder, named without its final "/"
      {"/folder.php/", "404 Not Found"},
      {"/pipe.txt", "500 Internal Server Error"},
  };
  for (const auto& [target, status] : cases) {
    const std::string answer = get(target);
    EXPECT_EQ(answer.substr(0, 9 + status.size()), "HTTP/1.1 " + status) << target;
    EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << target;
    // One line of text that says what went wrong, and nothing of the request echoed.
    const std::string text = test::bodyOf(answer);
    EXPECT_EQ(text.find('\n'), text.size() - 1) << target;
    EXPECT_EQ(text.find("outside"), std::string::npos) << target;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "outside-ran"));
  // Requests for pages that are not there are logged; nothing outside the root is named.
  for (const auto& entry : log_->entries())
    EXPECT_NE(entry.find("\"_GX_filepath=" + docRoot_), std::string::npos) << entry;
}

// A root written without its final "/" is the same folder: a path that begins like a
// sibling's name reaches no sibling, file or page.
TEST_F(PhpSiteTest, ARootWithoutItsFinalSeparatorReachesNoSibling) {
  dir_.write("root-secret/s.txt", "secret");
  dir_.write("root-secret/p.php", "<?php touch(__DIR__ . '/ran');");
  docRoot_.pop_back();
  start(buildDir() + "/php/php-cgi");
  EXPECT_EQ(statusOf(get("/-secret/s.txt")), "404 Not Found");
  EXPECT_EQ(statusOf(get("/-secret/p.php")), "404 Not Found");
  EXPECT_FALSE(fs::exists(dir_.path() / "root-secret" / "ran"));
  EXPECT_EQ(test::bodyOf(get("/a.txt")), test::readFile(docRoot_ + "/a.txt"));
}

TEST_F(PhpSiteTest, FollowsLinksPlacedInTheRootAndARootThatIsALink) {
  // The owner of the folder placed these links: they are followed, as web servers do.
  fs::create_symlink(dir_.path() / "outside.php", docRoot_ + "link.php");
  fs::create_directories(dir_.path() / "javascript");
  dir_.write("javascript/lib.js", "lib();");
  fs::create_symlink(dir_.path() / "javascript", docRoot_ + "js");
  EXPECT_EQ(test::bodyOf(get("/js/lib.js")), "lib();");
  EXPECT_NE(test::bodyOf(get("/link.php")).find("outside"), std::string::npos);

  // A root that is a link, re-pointed while serving ("current" -> release), is served at once.
  dir_.write("release1/v.txt", "one");
  dir_.write("release2/v.txt", "two");
  fs::create_directory_symlink(dir_.path() / "release1", dir_.path() / "current");
  docRoot_ = (dir_.path() / "current").string() + "/";
  start(buildDir() + "/php/php-cgi");
  EXPECT_EQ(test::bodyOf(get("/v.txt")), "one");
  fs::remove(dir_.path() / "current");
  fs::create_directory_symlink(dir_.path() / "release2", dir_.path() / "current");
  EXPECT_EQ(test::bodyOf(get("/v.txt")), "two");
}


TEST_F(PhpSiteTest, OverlappingRequestsForOneLargeFileAllComplete) {
  const std::string content(8 * 1024 * 1024, 'z');
  dir_.write("root/large.bin", content);
  auto first = test::connectTo(site_->port());
  auto second = test::connectTo(site_->port());
  test::sendAll(first.get(), "GET /large.bin HTTP/1.1\r\n\r\n");
  test::sendAll(second.get(), "GET /large.bin HTTP/1.1\r\n\r\n");
  // Neither is read until both were sent, so both files are open at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string extra;
  const std::string a = test::readAnswer(first.get(), false, extra);
  const std::string b = test::readAnswer(second.get(), false, extra);
  EXPECT_TRUE(test::bodyOf(a) == content);
  EXPECT_TRUE(test::bodyOf(b) == content);
}

TEST_F(PhpSiteTest, AnUnstartableInterpreterGives500AtOnceAndSaysWhy) {
  start((dir_.path() / "no-such-php").string());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(statusOf(get("/echo.php")), "500 Internal Server Error");
  // Not a measure of speed: the answer must not wait for a php-cgi that may yet come, as it
  // once did for 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  const auto entries = log_->entries();
  const std::string program = "\"" + (dir_.path() / "no-such-php").string() + "\" ";
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.starts_with(program); }))
      << testing::PrintToString(entries);
  // Why is Pagewick's own notice, beside the log that holds the command line.
  EXPECT_EQ(entries.size(), 1u) << testing::PrintToString(entries);
  const auto notices = notices_.entries();
  EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                          [&](const std::string& e) { return e.find("No such file or directory") != std::string::npos; }))
      << testing::PrintToString(notices);
}

// Many pages at once each take a worker of their own: 64 pages that wait until all 64 have
// started all finish, which they could not if any waited for another to end.
TEST_F(PhpSiteTest, SixtyFourPagesAtOnceAllRunTogether) {
  constexpr int kPages = 64;
  const fs::path started = dir_.path() / "started";
  fs::create_directories(started);
  dir_.write("root/together.php", "<?php $d = '" + started.string() + "'; touch($d . '/' . $_GET['n']);"
                                  "for ($i = 0; $i < 3000 && count(scandir($d)) < " + std::to_string(kPages + 2) +
                                  "; $i++) { clearstatcache(); usleep(10000); }"
                                  "sleep(1); echo count(scandir($d)) - 2, ' ', $_GET['n'];");
  std::vector<std::string> answers(kPages);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kPages; ++i)
      clients.emplace_back([&, i] { answers[i] = get("/together.php?n=" + std::to_string(i)); });
  }
  for (int i = 0; i < kPages; ++i) {
    EXPECT_EQ(statusOf(answers[i]), "200 OK") << i;
    EXPECT_EQ(test::bodyOf(answers[i]), std::to_string(kPages) + " " + std::to_string(i));
  }
}

// Applications fetch their own pages over HTTP (cron, health checks, APIs): many such pages
// at once all complete, the inner requests taking workers of their own.
TEST_F(PhpSiteTest, PagesThatCallTheirOwnServerAllComplete) {
  dir_.write("root/inner.php", "<?php usleep(200000); echo 'inner ', $_GET['n'];");
  dir_.write("root/outer.php", "<?php ini_set('default_socket_timeout', '20');"
                               "echo 'outer got ', file_get_contents('http://127.0.0.1:' . $_SERVER['SERVER_PORT']"
                               " . '/inner.php?n=' . $_GET['n']);");
  constexpr int kPages = 24;
  std::vector<std::string> answers(kPages);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kPages; ++i)
      clients.emplace_back([&, i] { answers[i] = get("/outer.php?n=" + std::to_string(i)); });
  }
  for (int i = 0; i < kPages; ++i) EXPECT_EQ(test::bodyOf(answers[i]), "outer got inner " + std::to_string(i)) << i;
}

// Workers live on, yet an edited page and an edited file it includes show at the very next
// request, also once PHP has cached the old ones.
TEST_F(PhpSiteTest, AnEditedPageAndAnEditedIncludedFileShowAtTheNextRequest) {
  auto writeOld = [&](const std::string& name, const std::string& code) {
    const fs::path file = dir_.write("root/" + name, code);
    // Old enough for opcache to keep it compiled.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  };
  writeOld("edited.php", "<?php include 'part.php'; echo 'page 1, ', $part;");
  writeOld("part.php", "<?php $part = 'part 1';");
  for (int i = 0; i < 6; ++i) ASSERT_EQ(test::bodyOf(get("/edited.php")), "page 1, part 1");
  dir_.write("root/edited.php", "<?php include 'part.php'; echo 'page 2, ', $part;");
  EXPECT_EQ(test::bodyOf(get("/edited.php")), "page 2, part 1");
  dir_.write("root/part.php", "<?php $part = 'part 2';");
  EXPECT_EQ(test::bodyOf(get("/edited.php")), "page 2, part 2");
}

// The browser gets its 500 while the page still runs; the page runs on to its end, its
// output read and dropped, and its worker serves the next page.
TEST_F(PhpSiteTest, EscapeAbandonsTheAnswerAndLetsThePageRunToItsEnd) {
  escape_->down = true;
  // The page ends only once the test says so: an answer that waited for it would never come.
  EXPECT_EQ(statusOf(get("/stream.php?lines=4&until=go")), "500 Internal Server Error");
  EXPECT_FALSE(fs::exists(docRoot_ + "stream.done"));
  // The answer may come before the page has begun (a busy machine): it runs all the same.
  EXPECT_FALSE(eventuallyRead(docRoot_ + "stream.pid").empty());
  escape_->down = false;
  dir_.write("root/go", "");
  EXPECT_EQ(eventuallyRead(docRoot_ + "stream.ended"), "completed");
  EXPECT_EQ(test::readFile(docRoot_ + "stream.done"), "done");
  EXPECT_EQ(statusOf(get("/echo.php")), "200 OK");
}

// Escape on a page that writes nothing, a page that sleeps or waits for its database, gives
// the browser its 500 at once, while the page still runs; it once waited for the page.
TEST_F(PhpSiteTest, EscapeOnAPageThatWritesNothingAnswersWhileItRuns) {
  const std::string go = (dir_.path() / "go").string();
  dir_.write("root/silent.php", "<?php touch(__DIR__ . '/silent.started');"
                                " while (!file_exists('" + go + "')) { clearstatcache(); usleep(5000); }"
                                " touch(__DIR__ . '/silent.ended');");
  escape_->down = true;
  EXPECT_EQ(statusOf(get("/silent.php")), "500 Internal Server Error");
  EXPECT_FALSE(fs::exists(docRoot_ + "silent.ended"));
  escape_->down = false;
  dir_.write("go", "");
  // The page ran on to its end meanwhile.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(docRoot_ + "silent.ended"); }));
}

// A child that reaches its bound of requests is replaced by its master: no page is lost
// across the replacement, one at a time or many at once.
TEST_F(PhpSiteTest, ChildrenReplacedAtTheirBoundLoseNoPage) {
  start(buildDir() + "/php/php-cgi", 3);
  dir_.write("root/pid.php", "<?php echo getmypid();");
  std::vector<std::string> pids;
  for (int i = 0; i < 12; ++i) {
    const std::string answer = get("/pid.php");
    ASSERT_EQ(statusOf(answer), "200 OK") << i << answer;
    pids.push_back(test::bodyOf(answer));
  }
  // Two children, each replaced after three pages.
  EXPECT_GE(std::set<std::string>(pids.begin(), pids.end()).size(), 4u);
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 24; ++i) answers.push_back(std::async(std::launch::async, [this] { return get("/pid.php"); }));
  for (auto& answer : answers) EXPECT_EQ(statusOf(answer.get()), "200 OK");
  EXPECT_TRUE(notices_.entries().empty()) << testing::PrintToString(notices_.entries());
}

TEST_F(PhpSiteTest, APageIsToldWhenItsClientGoesAway) {
  {
    auto client = test::connectTo(site_->port());
    test::sendAll(client.get(), "GET /stream.php?lines=600 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(test::eventually([&] { return fs::exists(docRoot_ + "stream.pid"); }));
  }
  EXPECT_EQ(eventuallyRead(docRoot_ + "stream.ended"), "aborted");
  EXPECT_FALSE(fs::exists(docRoot_ + "stream.done"));
}

TEST_F(PhpSiteTest, APageThatWritesWithoutEndIsCutOffAndEnds) {
  // A small bound here; the real one is far above any real page.
  site_->runner().setOutputBound(64u << 20);
  EXPECT_EQ(statusOf(get("/endless.php")), "500 Internal Server Error");
  EXPECT_EQ(eventuallyRead(docRoot_ + "endless.ended"), "aborted");
}

// The log shows what ran, never a secret: the page receives every value, the log line shows
// the values of fields that name secrets as "[filtered]".
TEST_F(PhpSiteTest, TheLogNeverShowsAPostedPassword) {
  dir_.write("root/login.php", "<?php echo $_POST['user'], ' ', $_POST['password'], ' ', $_GET['api_key'];");
  const std::string answer = get("/login.php?api_key=k1&lang=en", "POST", "user=me&password=hunter2",
                                 "Content-Type: application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(test::bodyOf(answer), "me hunter2 k1");
  const auto entries = log_->entries();
  ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(entries);
  EXPECT_NE(entries[0].find("?user=me&password=[filtered]&api_key=[filtered]&lang=en&user=me&password=[filtered]"
                            "&api_key=[filtered]&lang=en\""),
            std::string::npos)
      << entries[0];
  EXPECT_EQ(entries[0].find("hunter2"), std::string::npos);
  EXPECT_EQ(entries[0].find("k1"), std::string::npos);
}

// The two other common forms of a login: a multipart form with a file and a JSON body. The
// log shows their fields readably, never a secret nor a file's bytes; the page gets it all.
TEST_F(PhpSiteTest, TheLogShowsMultipartAndJsonBodiesWithoutSecretsOrFileBytes) {
  dir_.write("root/upload.php", "<?php echo $_POST['user'], ' ', $_POST['password'], ' ', $_FILES['doc']['name'], ' ',"
                                "file_get_contents($_FILES['doc']['tmp_name']);");
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"user\"\r\n\r\na\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nmultisecret\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"notes.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nFILE-BYTES-HERE\r\n--XyZ--\r\n";
  EXPECT_EQ(test::bodyOf(get("/upload.php", "POST", multipart, "Content-Type: multipart/form-data; boundary=XyZ\r\n")),
            "a multisecret notes.txt FILE-BYTES-HERE");

  dir_.write("root/api.php", "<?php $in = json_decode(file_get_contents('php://input'), true);"
                             "echo $in['user'], ' ', $in['password'], ' ', $in['nested']['token'][0];");
  const std::string json = R"({"user":"a","password":"jsonsecret","nested":{"token":["t1",{"x":1}],"n":2}})";
  EXPECT_EQ(test::bodyOf(get("/api.php", "POST", json, "Content-Type: application/json\r\n")), "a jsonsecret t1");

  const auto entries = log_->entries();
  ASSERT_EQ(entries.size(), 2u) << testing::PrintToString(entries);
  for (const auto& entry : entries) {
    for (const std::string secret : {"multisecret", "jsonsecret", "t1", "FILE-BYTES-HERE"})
      EXPECT_EQ(entry.find(secret), std::string::npos) << secret << " in " << entry;
  }
  EXPECT_TRUE(contains(entries[0], "user=a&password=[filtered]&doc=[file \\\"notes.txt\\\", 15 bytes]")) << entries[0];
  EXPECT_TRUE(contains(entries[1], R"({\"user\":\"a\",\"password\":\"[filtered]\",\"nested\":{\"token\":\"[filtered]\",\"n\":2}})"))
      << entries[1];
}

// This machine's first IPv4 address that is not loopback; empty when it has none.
std::string nonLoopbackAddress() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return {};
  std::string found;
  for (const ifaddrs* entry = all; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    if (!std::string_view(text).starts_with("127.")) found = text;
  }
  ::freeifaddrs(all);
  return found;
}

// A page that fails with an empty 500 says why to a browser on this machine: PHP's message
// with the page's own file and line, never the dispatcher. Any other client gets the plain
// 500. The page's folder's .user.ini applies, as under any FastCGI server.
TEST_F(PhpSiteTest, AFailedPageSaysWhyToThisMachineOnly) {
  dir_.write("root/thrown.php", "<?php\nfunction inner() { throw new RuntimeException('it <broke> & stopped'); }\ninner();\n");
  dir_.write("root/undefined_fn.php", "<?php\n\nno_such_function_here();\n");
  for (const auto& [target, said, line] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"/thrown.php", "it &lt;broke&gt; &amp; stopped", "thrown.php:2"},
           {"/undefined_fn.php", "Call to undefined function no_such_function_here()", "undefined_fn.php:3"}}) {
    const std::string answer = get(target);
    EXPECT_EQ(statusOf(answer), "500 Internal Server Error") << answer;
    EXPECT_EQ(headerOf(answer, "Content-Type"), "text/html; charset=utf-8") << answer;
    const std::string body = test::bodyOf(answer);
    EXPECT_TRUE(contains(body, said)) << body;
    EXPECT_TRUE(contains(body, line)) << body;
    EXPECT_TRUE(contains(body, target.substr(1))) << body;
    EXPECT_FALSE(contains(body, "call.php")) << body;
    EXPECT_FALSE(contains(body, "<broke>")) << body;
  }
  // The log has the same lines, and no dispatcher frame either.
  for (const auto& line : errorLines()) EXPECT_FALSE(contains(line, "call.php")) << line;

  const std::string address = nonLoopbackAddress();
  if (address.empty()) {
    std::cout << "this machine has no address but loopback: the plain 500 was not tried\n";
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(site_->port());
    ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &to.sin_addr), 1);
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << address;
    ASSERT_TRUE(test::sendAll(socket.get(), "GET /thrown.php HTTP/1.1\r\nHost: " + address + "\r\n\r\n"));
    std::string extra;
    const std::string answer = test::readAnswer(socket.get(), false, extra);
    EXPECT_EQ(statusOf(answer), "500 Internal Server Error") << answer;
    EXPECT_EQ(test::bodyOf(answer), "") << answer;
  }

  dir_.write("root/ini/.user.ini", "memory_limit = 77M\n");
  dir_.write("root/ini/show.php", "<?php echo ini_get('memory_limit');");
  EXPECT_EQ(test::bodyOf(get("/ini/show.php")), "77M");
}

// The dispatcher takes PHP's auto_prepend_file: what the configuration names there still
// runs before every page, after it (applications and tools configure themselves so).
TEST_F(PhpSiteTest, AnAutoPrependFileOfPhpsConfigurationStillRuns) {
  const fs::path php = dir_.path() / "php";
  fs::create_directories(php);
  fs::create_symlink("/usr/bin/php-cgi", php / "php-cgi");
  dir_.write("their & prepend.php", "<?php define('PREPENDED', $_SERVER['SCRIPT_NAME']);");
  dir_.write("php/php.ini", "auto_prepend_file = \"" + (dir_.path() / "their & prepend.php").string() + "\"\n");
  start((php / "php-cgi").string());
  dir_.write("root/sub/prepended.php", "<?php echo PREPENDED, ' ', $_SERVER['PHP_SELF'];");
  EXPECT_EQ(test::bodyOf(get("/sub/prepended.php/more")), "/sub/prepended.php /sub/prepended.php/more");
}

// The "run only when executed directly" idiom works as under PHP's built-in server: a page at
// the root, or below it, is its own SCRIPT_FILENAME, on an ordinary worker; the log line
// keeps the path as it always wrote it, and a failed page names its file as PHP does.
TEST_F(PhpSiteTest, APageIsItsOwnScriptFilename) {
  const std::string page =
      "<?php echo __FILE__ === $_SERVER['SCRIPT_FILENAME'] ? 'run directly' : __FILE__ . ' is not ' . "
      "$_SERVER['SCRIPT_FILENAME'];";
  dir_.write("root/direct.php", page);
  dir_.write("root/sub/direct.php", page);
  EXPECT_EQ(test::bodyOf(get("/direct.php")), "run directly");
  EXPECT_EQ(test::bodyOf(get("/sub/direct.php")), "run directly");
  EXPECT_TRUE(contains(log_->entries().front(), "_GX_filepath=" + docRoot_ + "/direct.php")) << log_->entries().front();
  dir_.write("root/broken.php", "<?php\nthrow new Exception('broken');\n");
  const std::string failed = test::bodyOf(get("/broken.php"));
  EXPECT_TRUE(contains(failed, docRoot_ + "broken.php")) << failed;
  EXPECT_FALSE(contains(failed, "//broken.php")) << failed;
}

// A folder's .user.ini that names an auto_prepend_file (a firewall plugin installs one) no
// longer takes the dispatcher's place: the dispatcher still checks the page and keeps its
// parameters from it, and the user's file runs after it, the nearest .user.ini's winning.
TEST_F(PhpSiteTest, AUserIniPrependRunsAfterTheDispatcherNotInstead) {
  dir_.write("root/waf.php", "<?php define('GUARDED', 'root');");
  dir_.write("root/app/waf.php", "<?php define('GUARDED', 'app');");
  dir_.write("root/.user.ini", "auto_prepend_file = \"" + docRoot_ + "waf.php\"\n");
  dir_.write("root/app/deeper/.user.ini", "auto_prepend_file = \"" + docRoot_ + "app/waf.php\"\n");
  const std::string page =
      "<?php echo defined('GUARDED') ? GUARDED : 'unguarded', ' ', function_exists('fastcgi_finish_request') ? 'finish' : '-',"
      " ' ', ini_get('auto_prepend_file') === '" + buildDir() + "/call.php' ? 'dispatcher' : ini_get('auto_prepend_file'),"
      " ' ', count(array_filter(array_keys($_SERVER), fn ($k) => str_starts_with($k, 'PAGEWICK')));";
  dir_.write("root/page.php", page);
  dir_.write("root/app/deeper/page.php", page);
  EXPECT_EQ(test::bodyOf(get("/page.php")), "root finish dispatcher 0");
  EXPECT_EQ(test::bodyOf(get("/app/deeper/page.php")), "app finish dispatcher 0");
  // Nor can a page move it aside for the next one.
  dir_.write("root/set.php", "<?php var_export(ini_set('auto_prepend_file', '/tmp/x.php'));");
  EXPECT_EQ(test::bodyOf(get("/set.php")), "false");
}

// Compiled scripts are kept below the user's cache folder, private and across starts, not in
// the memory-backed runtime folder that holds the sockets, where no memory figure counts them.
TEST_F(PhpSiteTest, CompiledScriptsAreKeptInThePrivateCacheFolder) {
  test::TempDir cache;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  start(buildDir() + "/php/php-cgi");
  ::unsetenv("XDG_CACHE_HOME");
  dir_.write("root/compiled.php", "<?php echo 'compiled';");
  // Opcache keeps no file changed within the last two seconds (it may still be written).
  fs::last_write_time(docRoot_ + "compiled.php", fs::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_EQ(test::bodyOf(get("/compiled.php")), "compiled");
  const fs::path folder = cache.path() / "pagewick" / "opcache";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().string().ends_with("compiled.php.bin")) found = true;
  EXPECT_TRUE(found) << "no compiled copy of the page below " << folder;
  for (const auto& entry : fs::recursive_directory_iterator(site_->pool().socketFolder()))
    EXPECT_FALSE(entry.path().string().ends_with(".bin")) << entry.path();
}

// "OPTIONS *" asks about the server itself: answered, never redirected or looked up.
TEST_F(PhpSiteTest, OptionsStarIsAnsweredAboutTheServer) {
  const std::string answer = get("*", "OPTIONS");
  EXPECT_EQ(statusOf(answer), "200 OK") << answer;
  EXPECT_EQ(headerOf(answer, "Allow"), "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
  EXPECT_EQ(headerOf(answer, "Location"), "");
  EXPECT_TRUE(log_->entries().empty());
}

// 128 MiB of error output in one line: the page is answered, the log line is cut with a mark,
// and the server's memory does not grow with it.
TEST_F(PhpSiteTest, HugeErrorOutputIsAnsweredWithBoundedMemory) {
  dir_.write("root/noisy.php", "<?php $b = str_repeat('e', 1 << 20);"
                               "for ($i = 0; $i < 128; $i++) file_put_contents('php://stderr', $b);"
                               "file_put_contents('php://stderr', \"\\n\");"
                               "error_log('after'); echo 'answered';");
  auto residentKiB = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0L;
  };
  const long before = residentKiB();
  std::atomic<long> peak{before};
  std::atomic<bool> done{false};
  std::jthread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), residentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(test::bodyOf(get("/noisy.php")), "answered");
  const auto took = std::chrono::steady_clock::now() - asked;
  done = true;
  sampler.join();
  std::cout << "[128 MiB of error output] answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
            << (peak - before) << " KiB more at most" << std::endl;
  EXPECT_LT(peak - before, 64L * 1024) << "KiB more while the page ran";
  // php://stderr is the process's own error output, read on a thread of its own: its line
  // may come just after the answer.
  auto cutLine = [&] {
    for (const auto& line : errorLines())
      if (line.find("more bytes left out]") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(test::eventually(cutLine)) << testing::PrintToString(log_->entries()).substr(0, 2000);
  for (const auto& line : errorLines()) EXPECT_LE(line.size(), text::LineSplitter::kDefaultMaxLineBytes + 64);
}

TEST_F(PhpSiteTest, TheLogIsEmptiedWhenItHoldsMoreThanTwentyLines) {
  for (int i = 0; i < 20; ++i) log_->append("line");
  get("/a.txt");
  EXPECT_EQ(log_->lineCount(), 20);
  log_->append("one more");
  get("/a.txt");
  EXPECT_EQ(log_->lineCount(), 0);
}

TEST(PhpSiteWrapping, AWrappedEntryCountsOncePerDisplayedLine) {
  auto log = std::make_shared<test::RecordingLog>(3);
  Site site(test::nowhereSite(), log,
            std::make_shared<platform::NeverPressedEscapeKey>());
  for (int i = 0; i < 7; ++i) log->append("long entry");
  http::Response response;
  http::Request get;
  get.document = "/a.txt";
  get.method = "GET";
  site.handler().handle(get, test::FixedClient(), response);
  EXPECT_EQ(log->lineCount(), 0);
}

}  // namespace
}  // namespace pagewick::site

namespace pagewick::site {
namespace {

TEST_F(PhpSiteTest, StaticFilesAnswerConditionalAndRangeRequests) {
  dir_.write("root/digits.txt", "0123456789");
  const std::string full = get("/digits.txt");
  const std::string tag = headerOf(full, "ETag");
  const std::string modified = headerOf(full, "Last-Modified");
  ASSERT_FALSE(tag.empty());
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(headerOf(full, "Cache-Control"), "no-cache");
  EXPECT_EQ(headerOf(full, "Accept-Ranges"), "bytes");

  struct Case {
    std::string headers;
    std::string status;
    std::string body;
    std::string contentRange;
  };
  const std::vector<Case> cases = {
      {"", "200 OK", "0123456789", ""},
      {"If-None-Match: " + tag + "\r\n", "304 Not Modified", "", ""},
      {"If-None-Match: \"other\", W/" + tag + "\r\n", "304 Not Modified", "", ""},
      {"If-None-Match: \"other\"\r\n", "200 OK", "0123456789", ""},
      {"If-None-Match: *\r\n", "304 Not Modified", "", ""},
      {"If-Modified-Since: " + modified + "\r\n", "304 Not Modified", "", ""},
      {"If-Modified-Since: Thu, 01 Jan 1998 00:00:00 GMT\r\n", "200 OK", "0123456789", ""},
      {"If-Modified-Since: yesterday\r\n", "200 OK", "0123456789", ""},
      // If-None-Match decides when both are there.
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", "200 OK", "0123456789", ""},
      {"Range: bytes=2-4\r\n", "206 Partial Content", "234", "bytes 2-4/10"},
      {"Range: bytes=7-\r\n", "206 Partial Content", "789", "bytes 7-9/10"},
      {"Range: bytes=-3\r\n", "206 Partial Content", "789", "bytes 7-9/10"},
      {"Range: bytes=-30\r\n", "206 Partial Content", "0123456789", "bytes 0-9/10"},
      {"Range: bytes=5-100\r\n", "206 Partial Content", "56789", "bytes 5-9/10"},
      {"Range: bytes=10-\r\n", "416 Range Not Satisfiable", "", "bytes */10"},
      {"Range: bytes=-0\r\n", "416 Range Not Satisfiable", "", "bytes */10"},
      // Other forms get the whole file.
      {"Range: bytes=0-1,4-5\r\n", "200 OK", "0123456789", ""},
      {"Range: bytes=5-2\r\n", "200 OK", "0123456789", ""},
      {"Range: lines=1-2\r\n", "200 OK", "0123456789", ""},
      {"Range: bytes=2-4\r\nIf-Range: " + tag + "\r\n", "206 Partial Content", "234", "bytes 2-4/10"},
      {"Range: bytes=2-4\r\nIf-Range: \"old\"\r\n", "200 OK", "0123456789", ""},
  };
  for (const auto& c : cases) {
    for (const std::string method : {"GET", "HEAD"}) {
      const std::string answer =
          test::exchange(site_->port(), method + " /digits.txt HTTP/1.1\r\nHost: " + host() + "\r\n" + c.headers + "\r\n");
      SCOPED_TRACE(method + " with " + c.headers);
      EXPECT_EQ(answer.substr(0, 9 + c.status.size()), "HTTP/1.1 " + c.status);
      EXPECT_EQ(headerOf(answer, "Content-Range"), c.contentRange);
      EXPECT_EQ(headerOf(answer, "ETag"), tag);
      if (c.status.starts_with("416")) continue;
      // HEAD agrees with GET, less the body.
      EXPECT_EQ(test::bodyOf(answer), method == "GET" ? c.body : "");
      EXPECT_EQ(headerOf(answer, "Content-Length"), c.status.starts_with("304") ? "" : std::to_string(c.body.size()));
    }
  }
}

TEST_F(PhpSiteTest, ALargeFileFetchedInRangesReassemblesExactly) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  dir_.write("root/big.bin", content);
  std::string joined;
  constexpr std::size_t kPiece = 1000 * 1000;
  for (std::size_t first = 0; first < content.size(); first += kPiece) {
    const std::string answer = test::exchange(
        site_->port(), "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes=" + std::to_string(first) + "-" +
                             std::to_string(first + kPiece - 1) + "\r\n\r\n");
    ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 206");
    joined += test::bodyOf(answer);
  }
  EXPECT_TRUE(joined == content);
}

}  // namespace
}  // namespace pagewick::site

namespace pagewick::site {
namespace {

std::string percentEncoded(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '.' || c == '-' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

TEST_F(PhpSiteTest, NamesInEveryScriptRunAsPagesAndNeverShowTheirSource) {
  const std::vector<std::string> names = {
      "設定", "管理", "テスト", "予約", "注文", "カート", "確認", "編集", "新規",  // lead bytes of old
      "ひらがな", "файл", "Страница", "café", "Ångström", "페이지", "my page",
  };
  for (const auto& name : names) {
    for (const std::string extension : {".php", ".PHP"}) {
      const std::string file = name + extension;
      dir_.write("root/" + file, "<?php /* SECRET-SOURCE */ echo 'ran ', basename(__FILE__);");
      const std::string answer = get("/" + percentEncoded(file));
      SCOPED_TRACE(file);
      EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
      EXPECT_NE(answer.find("ran " + file), std::string::npos) << answer;
      EXPECT_EQ(answer.find("SECRET-SOURCE"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("<?php"), std::string::npos) << answer;
    }
    const std::string bytes = "plain " + name + "\r\n\x01\xFF";
    dir_.write("root/" + name + ".txt", bytes);
    EXPECT_EQ(test::bodyOf(get("/" + percentEncoded(name + ".txt"))), bytes) << name;
    dir_.write("root/" + name + "/inner.txt", name);
    EXPECT_EQ(test::bodyOf(get("/" + percentEncoded(name) + "/inner.txt")), name) << name;
  }
}

}  // namespace
}  // namespace pagewick::site

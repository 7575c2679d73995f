// Pages and files on connections kept for the next request, as browsers keep them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "php_site_fixture.h"

namespace pagewick::site {
namespace {

// Each run of the page leaves a line; the page shows the client's port, which one connection
// keeps, and the posted name.
constexpr const char* kCountingPage =
    "<?php file_put_contents(__DIR__ . '/runs', $_SERVER['REQUEST_METHOD'] . \"\\n\", FILE_APPEND);\n"
    "echo $_SERVER['REMOTE_PORT'], ' ', $_POST['name'] ?? 'none';";

std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// A page, its style sheet and a picture, a form posted, then the style sheet again as a
// browser asks for it once it has it: all on one connection, each answered right and in turn.
TEST_F(PhpSiteTest, ABrowsersRequestsOnOneConnectionAreEachAnsweredInTurn) {
  dir_.write("root/count.php", kCountingPage);
  const platform::UniqueFd client = test::connectTo(site_->port());
  std::string extra;
  const auto ask = [&](const std::string& request, bool head = false) {
    test::sendAll(client.get(), request);
    return test::readAnswer(client.get(), head, extra);
  };
  const std::string host = "Host: " + this->host() + "\r\n";

  const std::string page = ask("GET /count.php HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(test::bodyOf(page).substr(test::bodyOf(page).find(' ')), " none");
  const std::string css = ask("GET /style.css HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(test::bodyOf(css), "body { color: red; }\n");
  EXPECT_EQ(test::bodyOf(ask("GET /a.txt HTTP/1.1\r\n" + host + "\r\n")), test::readFile(docRoot_ + "a.txt"));
  const std::string posted = ask("POST /count.php HTTP/1.1\r\n" + host +
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n\r\nname=Ann");
  EXPECT_EQ(test::bodyOf(posted).substr(test::bodyOf(posted).find(' ')), " Ann");
  const std::string again =
      ask("GET /style.css HTTP/1.1\r\n" + host + "If-Modified-Since: " + test::headerOf(css, "Last-Modified") + "\r\n\r\n");
  EXPECT_EQ(again.substr(0, 25), "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(test::bodyOf(again), "");
  const std::string last = ask("HEAD /count.php HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", true);
  EXPECT_EQ(test::headerOf(last, "Connection"), "close");
  EXPECT_EQ(test::readUntilClose(client.get()), "");

  // One connection throughout, and each page ran once.
  EXPECT_EQ(firstWord(test::bodyOf(page)), firstWord(test::bodyOf(posted)));
  for (const auto& answer : {page, css, posted, again})
    EXPECT_EQ(test::headerOf(answer, "Connection"), "keep-alive") << answer;
  EXPECT_EQ(test::readFile(docRoot_ + "runs"), "GET\nPOST\nHEAD\n");
}

// Sent in one write before any answer: each page runs once, and each answer follows its
// request's order, whatever each took.
TEST_F(PhpSiteTest, PipelinedPagesAndFilesAreAnsweredInOrderEachRunOnce) {
  dir_.write("root/count.php", kCountingPage);
  dir_.write("root/late.php", "<?php usleep(200000); echo 'late';");
  const platform::UniqueFd client = test::connectTo(site_->port());
  const std::string host = "Host: " + this->host() + "\r\n";
  test::sendAll(client.get(), "HEAD /count.php HTTP/1.1\r\n" + host + "\r\n" +                     //
                                  "GET /late.php HTTP/1.1\r\n" + host + "\r\n" +                     //
                                  "GET /style.css HTTP/1.1\r\n" + host + "\r\n" +                    //
                                  "POST /count.php HTTP/1.1\r\n" + host +                            //
                                  "Content-Type: application/x-www-form-urlencoded\r\n"              //
                                  "Content-Length: 8\r\n\r\nname=Bob" +                              //
                                  "GET /count.php HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  std::string extra;
  std::vector<std::string> answers;
  for (const bool head : {true, false, false, false, false})
    answers.push_back(test::readAnswer(client.get(), head, extra));
  EXPECT_EQ(extra + test::readUntilClose(client.get()), "");
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(test::bodyOf(answers[0]), "");
  EXPECT_EQ(test::bodyOf(answers[1]), "late");
  EXPECT_EQ(test::bodyOf(answers[2]), "body { color: red; }\n");
  EXPECT_EQ(test::bodyOf(answers[3]).substr(test::bodyOf(answers[3]).find(' ')), " Bob");
  EXPECT_EQ(test::bodyOf(answers[4]).substr(test::bodyOf(answers[4]).find(' ')), " none");
  EXPECT_EQ(test::readFile(docRoot_ + "runs"), "HEAD\nPOST\nGET\n");
}

// The server alone says whether the connection stays: a page's own Connection or Keep-Alive
// header neither closes nor keeps it.
TEST_F(PhpSiteTest, APageCannotCloseOrKeepItsConnection) {
  dir_.write("root/closer.php", "<?php header('Connection: close'); header('Keep-Alive: timeout=999'); echo 'closer';");
  dir_.write("root/keeper.php", "<?php header('Connection: keep-alive'); echo 'keeper';");
  const platform::UniqueFd client = test::connectTo(site_->port());
  std::string extra;
  test::sendAll(client.get(), "GET /closer.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string closer = test::readAnswer(client.get(), false, extra);
  EXPECT_EQ(test::bodyOf(closer), "closer");
  EXPECT_EQ(test::headerOf(closer, "Connection"), "keep-alive");
  EXPECT_EQ(test::headerOf(closer, "Keep-Alive"), "");
  test::sendAll(client.get(), "GET /keeper.php HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  const std::string keeper = test::readAnswer(client.get(), false, extra);
  EXPECT_EQ(test::bodyOf(keeper), "keeper");
  EXPECT_EQ(test::headerOf(keeper, "Connection"), "close");
  EXPECT_EQ(test::readUntilClose(client.get()), "");
}

// A client that goes away after its first answer, while its second page runs: the page is
// told, as on a fresh connection.
TEST_F(PhpSiteTest, APageOnAKeptConnectionIsToldWhenItsClientGoesAway) {
  {
    const platform::UniqueFd client = test::connectTo(site_->port());
    test::sendAll(client.get(), "GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string extra;
    EXPECT_EQ(test::bodyOf(test::readAnswer(client.get(), false, extra)), test::readFile(docRoot_ + "a.txt"));
    test::sendAll(client.get(), "GET /stream.php?lines=600 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(test::eventually([&] { return fs::exists(docRoot_ + "stream.pid"); }));
  }
  EXPECT_EQ(eventuallyRead(docRoot_ + "stream.ended"), "aborted");
}

// A page that says its length and flushes its answer before work the client should not wait
// for (as MediaWiki does without fastcgi_finish_request): the client has the answer while the
// page still runs, the page runs on to its end once, and what it logs afterwards still
// reaches the log.
TEST_F(PhpSiteTest, APageThatSaysItsLengthIsAnsweredOnceItHasWrittenIt) {
  dir_.write("root/early.php",
             "<?php file_put_contents(__DIR__ . '/early.runs', 'run', FILE_APPEND);\n"
             "while (ob_get_level()) ob_end_flush();\n"
             "header('Content-Length: 5');\n"
             "echo 'hello';\n"
             "flush();\n"
             "while (!file_exists(__DIR__ . '/go')) { clearstatcache(); usleep(10000); }\n"
             "echo 'EXTRA';\n"
             "fastcgi_finish_request();\n"  // the answer is whole already: nothing to end, nothing to log
             "error_log('after the answer');\n"
             "file_put_contents(__DIR__ . '/early.done', 'done');\n");
  const platform::UniqueFd client = test::connectTo(site_->port());
  std::string extra;
  // The page cannot end before the test says so: an answer that waited for its end would
  // never come.
  test::sendAll(client.get(), "GET /early.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string answer = test::readAnswer(client.get(), false, extra);
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(test::headerOf(answer, "Content-Length"), "5");
  EXPECT_EQ(test::bodyOf(answer), "hello");
  EXPECT_FALSE(fs::exists(docRoot_ + "early.done"));
  // The connection goes on meanwhile.
  test::sendAll(client.get(), "GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(test::bodyOf(test::readAnswer(client.get(), false, extra)), "body { color: red; }\n");

  dir_.write("root/go", "");
  EXPECT_EQ(eventuallyRead(docRoot_ + "early.done"), "done");
  expectLoggedAfterTheAnswer();
  EXPECT_EQ(test::readFile(docRoot_ + "early.runs"), "run");
  EXPECT_EQ(extra, "");
}

// fastcgi_finish_request(), as PHP-FPM gives it: the client has the answer so far at once,
// the page runs on to its end once, and what it writes afterwards goes nowhere.
TEST_F(PhpSiteTest, APageThatCallsFastCgiFinishRequestIsAnsweredWhileItRunsOn) {
  dir_.write("root/finish.php",
             "<?php file_put_contents(__DIR__ . '/finish.runs', 'run', FILE_APPEND);\n"
             "header('X-Kept: yes');\n"
             "ob_start();\n"  // a buffer of the page's own is sent too
             "echo 'hello';\n"
             "$first = fastcgi_finish_request();\n"
             "$second = fastcgi_finish_request();\n"
             "while (!file_exists(__DIR__ . '/go')) { clearstatcache(); usleep(10000); }\n"
             "echo 'EXTRA';\n"
             "error_log('after the answer');\n"
             "file_put_contents(__DIR__ . '/finish.done', var_export([$first, $second], true));\n");
  const platform::UniqueFd client = test::connectTo(site_->port());
  std::string extra;
  test::sendAll(client.get(), "GET /finish.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string answer = test::readAnswer(client.get(), false, extra);
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(test::headerOf(answer, "X-Kept"), "yes");
  EXPECT_EQ(test::headerOf(answer, "Content-Length"), "5");
  EXPECT_EQ(test::bodyOf(answer), "hello");
  EXPECT_FALSE(fs::exists(docRoot_ + "finish.done"));

  dir_.write("root/go", "");
  // The first call ends the answer; a second has nothing left to end.
  EXPECT_EQ(eventuallyRead(docRoot_ + "finish.done"), "array (\n  0 => true,\n  1 => false,\n)");
  expectLoggedAfterTheAnswer();
  EXPECT_EQ(test::readFile(docRoot_ + "finish.runs"), "run");

  // Called before any output, when PHP has sent no headers yet: the answer ends with the
  // page, and what it wrote after the call goes nowhere.
  dir_.write("root/finish-first.php", "<?php fastcgi_finish_request(); echo 'late';");
  test::sendAll(client.get(), "GET /finish-first.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string empty = test::readAnswer(client.get(), false, extra);
  EXPECT_EQ(empty.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(test::bodyOf(empty), "");
  EXPECT_EQ(extra, "");
}

}  // namespace
}  // namespace pagewick::site

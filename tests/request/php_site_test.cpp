// The request handler behind the real server, with the real php-cgi and dispatcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "http/http_server.h"
#include "http/response_writer.h"
#include "request/php_command.h"
#include "request/request_handler.h"
#include "support/raw_client.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace pagewick::request {
namespace {

namespace fs = std::filesystem;

// Both paths come from macros that the build must define; the tests take php-cgi and call.php from
// the build folder and the site's pages from the source folder.
std::string buildDir() { return PAGEWICK_BUILD_DIR; }
std::string sourceDir() { return PAGEWICK_SOURCE_DIR; }

// An Escape key that a test presses by setting `down`. The flag is atomic because the test thread
// sets it while a page run asks for it on a thread of the server.
class PressableEscapeKey final : public EscapeKey {
 public:
  bool isDown() override { return down; }
  std::atomic<bool> down{false};
};

// A copy of the test site in a temporary folder, served on a free port.
class PhpSiteTest : public ::testing::Test {
 protected:
  // The site is copied because pages and tests write into their root (`touched`, `stream.pid`,
  // `evil-ran`), which must not change the source folder. `outside.php` lies beside the root, not
  // in it, and leaves `outside-ran` behind if it is ever run. `docRoot_` ends with a slash, so
  // tests append plain names to it.
  void SetUp() override {
    fs::copy(sourceDir() + "/tests/request/site", dir_.path() / "root", fs::copy_options::recursive);
    dir_.write("outside.php", "<?php touch(__DIR__ . '/outside-ran'); echo 'outside';");
    docRoot_ = (dir_.path() / "root").string() + "/";
    start("\"" + buildDir() + "/php/php-cgi\"");
  }
  // `server_` is still null when SetUp failed before it reached `start`.
  void TearDown() override {
    if (server_) server_->stop();
  }

  // May be called again in a test, to serve with another interpreter or after `docRoot_` changed,
  // since the handler is given the root only when it is made. The old server is stopped first: its
  // callback goes through `handler_`, which is replaced here. The log is kept across restarts.
  void start(const std::string& phpPath) {
    if (server_) server_->stop();
    runner_ = std::make_unique<PhpRunner>(phpPath, buildDir() + "/call.php", log_, escape_);
    handler_ = std::make_unique<RequestHandler>(docRoot_, *runner_, log_);
    server_ = std::make_unique<http::HttpServer>(
        [this](const http::Request& q, http::Response& r) { handler_->httpCommandGet(q, r); });
    // Port 0 lets the system choose a free port, which `server_->port()` then tells.
    server_->start(0);
  }

  // Sends `target` exactly as given, so a test can pass percent escapes, backslashes and `..`
  // without anything tidying them first. Content-Length is sent only with a body. The result is
  // the whole answer, which `headOf` and `bodyOf` take apart.
  std::string get(const std::string& target, const std::string& method = "GET", const std::string& body = "") {
    std::string wire = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    if (!body.empty()) wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return test::exchange(server_->port(), wire + "\r\n" + body);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // server goes before the handler, the handler before the runner, and the log, the key and the
  // folder outlive them all.
  test::TempDir dir_;
  std::string docRoot_;
  test::RecordingLog log_;
  PressableEscapeKey escape_;
  std::unique_ptr<PhpRunner> runner_;
  std::unique_ptr<RequestHandler> handler_;
  std::unique_ptr<http::HttpServer> server_;
};

TEST_F(PhpSiteTest, PagesSeeTheirParameters) {
  const std::string getAnswer = get("/echo.php?x=1&name=a%20b");
  EXPECT_EQ(getAnswer.substr(0, 15), "HTTP/1.1 200 OK");
  // PHP's own headers are dropped; the server's content type stands.
  EXPECT_NE(getAnswer.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_EQ(getAnswer.find("X-From-Page"), std::string::npos);
  const std::string getBody = test::bodyOf(getAnswer);
  // A page's body starts with an empty line that belongs to the output, unlike the body of a
  // static file.
  EXPECT_EQ(getBody.substr(0, 2), "\r\n");
  EXPECT_NE(getBody.find(R"("method":"GET","get":{"x":"1","name":"a b"},"post":[])"), std::string::npos) << getBody;
  EXPECT_NE(getBody.find(R"("uri":"\/echo.php?x=1&name=a%20b","query":"x=1&name=a%20b")"), std::string::npos) << getBody;
  EXPECT_NE(getBody.find(R"("host":")" + host() + R"(","script":"echo.php","self":"\/echo.php","cwd":"root")"),
            std::string::npos) << getBody;

  const std::string postBody = test::bodyOf(get("/echo.php?x=1", "POST", "a=2&b=%41"));
  EXPECT_NE(postBody.find(R"("method":"POST")"), std::string::npos) << postBody;
  // For a POST the page finds the query's parameters among the posted ones: `x=1` from the address
  // joins `a` and `b`, and `%41` arrives decoded as `A`.
  EXPECT_NE(postBody.find(R"("post":{"a":"2","b":"A","x":"1"})"), std::string::npos) << postBody;

  EXPECT_NE(test::bodyOf(get("/sub/where.php")).find("sub /sub/where.php"), std::string::npos);

  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 3u);
  // One entry for each page run, holding the full command line. The path has a double slash
  // because `docRoot_` already ends with one. The query appears twice: once inside the http path,
  // and once more as the parameters that follow it.
  EXPECT_EQ(entries[0], commandLine("\"" + buildDir() + "/php/php-cgi\"", buildDir() + "/call.php",
                                    "_GX_filepath=" + docRoot_ + "/echo.php&_GX_cmd=GET&_GX_httppath=http://" + host() +
                                        "/echo.php?x=1&name=a%20b&x=1&name=a%20b"));
}

// The file `touched` is the proof that the page really ran, since a HEAD answer has no body that
// could show it.
TEST_F(PhpSiteTest, HeadRunsThePageAndSendsNoBody) {
  const std::string answer = get("/echo.php?touch=1", "HEAD");
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Length: "), std::string::npos);
  EXPECT_EQ(test::bodyOf(answer), "");
  EXPECT_TRUE(fs::exists(docRoot_ + "touched"));
}

TEST_F(PhpSiteTest, RedirectsToPathsOnTheSameHost) {
  const std::string same = get("/redirect_same_host.php");
  // The head is compared whole, so a header added to or missing from redirects fails here.
  EXPECT_EQ(test::headOf(same), "HTTP/1.1 302 Moved Temporarily\r\nContent-Type: text/html\r\n"
                                "Location: /sub/where.php?from=1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(test::bodyOf(same), "");
  EXPECT_NE(get("/redirect_relative.php").find("\r\nLocation: next.php\r\n"), std::string::npos);
}

// The request's parameters travel in the same argument as the handler's own `_GX_` fields, so a
// request that repeats one of those names must not displace the handler's value. This is tried
// through the query and through a posted body; `echo.php` has to run both times.
TEST_F(PhpSiteTest, ParametersCannotChooseThePageThatRuns) {
  const std::string target = "/echo.php?_GX_filepath=" + docRoot_ + "evil.php&_GX_cmd=GET";
  const std::string body = test::bodyOf(get(target));
  EXPECT_NE(body.find(R"("script":"echo.php")"), std::string::npos) << body;
  EXPECT_FALSE(fs::exists(docRoot_ + "evil-ran"));
  const std::string posted = test::bodyOf(get("/echo.php", "POST", "_GX_filepath=" + docRoot_ + "evil.php"));
  EXPECT_NE(posted.find(R"("script":"echo.php")"), std::string::npos) << posted;
  EXPECT_FALSE(fs::exists(docRoot_ + "evil-ran"));
}

TEST_F(PhpSiteTest, KeepsEveryByteOfTheOutput) {
  // The length 8 is given because the text holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(test::bodyOf(get("/bytes.php")), std::string("\r\na\0b\x82\r\n", 8));
  const std::string big = test::bodyOf(get("/big.php"));
  // The 2 is for the line end that opens a page's body, as in the line above.
  EXPECT_EQ(big.size(), 2 + 6u * 1024 * 1025);
  // Reading goes on until the page's own background child has closed the output too.
  EXPECT_EQ(test::bodyOf(get("/background.php")), "\r\npage\r\nlate\r\n");
}

TEST_F(PhpSiteTest, AnswersFilesWithTheirTypeAndRefusesWhatIsOutsideTheRoot) {
  const std::string css = get("/style.css");
  EXPECT_EQ(css.substr(0, 41), "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n");
  EXPECT_NE(test::headOf(css).find("\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"), std::string::npos);
  EXPECT_EQ(test::bodyOf(css), "body { color: red; }\n");
  // The target holds a real backslash, which counts as a folder separator: this is `b.txt` in
  // `sub`.
  EXPECT_EQ(test::bodyOf(get("/sub\\b.txt")), "in sub\n");

  // Neither a folder nor a named pipe is a file to send or run.
  fs::create_directories(docRoot_ + "folder.php");
  // Opening a named pipe for reading normally waits until somebody writes to it, so a server that
  // simply opened this one would hang instead of answering.
  ASSERT_EQ(::mkfifo((docRoot_ + "pipe.txt").c_str(), 0600), 0);
  // What is missing gives 404, also when a file stands where a folder is needed (`/a.txt/x.txt`).
  // What leaves the root, or names a folder or a pipe, gives 500. The ways out are tried plain,
  // percent-encoded, and with encoded backslashes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/../outside.php", "500 Internal Server Error"},
      {"/%2e%2e/outside.php", "500 Internal Server Error"},
      {"/sub/..%5C..%5Coutside.php", "500 Internal Server Error"},
      {"/sub/", "500 Internal Server Error"},
      {"/missing.php", "404 Not Found"},
      {"/missing/a.txt", "404 Not Found"},
      {"/a.txt/x.txt", "404 Not Found"},
      {"/", "500 Internal Server Error"},
      {"/missing.txt", "404 Not Found"},
      {"/folder.php", "500 Internal Server Error"},
      {"/pipe.txt", "500 Internal Server Error"},
  };
  for (const auto& [target, status] : cases) {
    const std::string answer = get(target);
    // 9 is the length of `HTTP/1.1 `, so the comparison ends exactly with the status text.
    EXPECT_EQ(answer.substr(0, 9 + status.size()), "HTTP/1.1 " + status) << target;
    EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << target;
    // One line of text that says what went wrong, and nothing of the request echoed.
    const std::string text = test::bodyOf(answer);
    // The first line end is also the last character, so the text has no second line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << target;
    EXPECT_EQ(text.find("outside"), std::string::npos) << target;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "outside-ran"));
  // Page runs are logged, so an empty log shows that none of these requests got as far as a
  // command line.
  EXPECT_TRUE(log_.entries().empty());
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
  // The handler got its root when it was made, so the new `docRoot_` takes effect only through a
  // new start.
  start("\"" + buildDir() + "/php/php-cgi\"");
  EXPECT_EQ(test::bodyOf(get("/v.txt")), "one");
  // No restart follows this switch: the same handler has to find the new release through the link.
  // The old link is removed first because a link cannot be created over an existing name.
  fs::remove(dir_.path() / "current");
  fs::create_directory_symlink(dir_.path() / "release2", dir_.path() / "current");
  EXPECT_EQ(test::bodyOf(get("/v.txt")), "two");
}

TEST_F(PhpSiteTest, OverlappingRequestsForOneLargeFileAllComplete) {
  const std::string content(8 * 1024 * 1024, 'z');
  dir_.write("root/large.bin", content);
  auto first = test::connectTo(server_->port());
  auto second = test::connectTo(server_->port());
  http::sendAll(first.get(), "GET /large.bin HTTP/1.1\r\n\r\n");
  http::sendAll(second.get(), "GET /large.bin HTTP/1.1\r\n\r\n");
  // Neither is read until both were sent, so both files are open at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string a = test::readUntilClose(first.get());
  const std::string b = test::readUntilClose(second.get());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content, as
  // EXPECT_EQ would.
  EXPECT_TRUE(test::bodyOf(a) == content);
  EXPECT_TRUE(test::bodyOf(b) == content);
}

TEST_F(PhpSiteTest, AnUnstartableInterpreterGives500AndIsLogged) {
  start("\"" + (dir_.path() / "no-such-php").string() + "\"");
  EXPECT_EQ(get("/echo.php").substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
  // The command line is logged even though the interpreter could not be started.
  ASSERT_EQ(log_.entries().size(), 1u);
  // The entry is cut at its first space, which leaves the quoted program; this relies on the
  // temporary path having no space in it.
  EXPECT_EQ(log_.entries()[0].substr(0, log_.entries()[0].find(' ')), "\"" + (dir_.path() / "no-such-php").string() + "\"");
}

TEST_F(PhpSiteTest, EscapeAbandonsThePageAndLeavesItRunning) {
  // Pressed before the request, so the page run finds the key down from the beginning.
  escape_.down = true;
  EXPECT_EQ(get("/stream.php").substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
  const std::string pid = test::readFile(docRoot_ + "stream.pid");
  ASSERT_FALSE(pid.empty());
  // Signal 0 delivers nothing and only asks whether the process exists. The SIGTERM after it ends
  // the page, which would otherwise outlive the test.
  EXPECT_EQ(::kill(std::stoi(pid), 0), 0) << "the page was stopped";
  ::kill(std::stoi(pid), SIGTERM);
  EXPECT_EQ(log_.entries().size(), 1u);
}

TEST_F(PhpSiteTest, APageThatWritesWithoutEndIsCutOffAndEnds) {
  EXPECT_EQ(get("/endless.php").substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
  const int pid = std::stoi(test::readFile(docRoot_ + "endless.pid"));
  // Its pipe is closed, so its next write fails and the page ends; it is reaped.
  bool gone = false;
  // Waits at most about 10 seconds, 100 times 100 ms. A process that has ended but is not yet
  // reaped still answers signal 0, so `gone` becomes true only after the reaping.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
}

TEST_F(PhpSiteTest, TooLongParametersAreRefusedBeforeAnythingStarts) {
  // Parameters reach the interpreter within a single command line argument, and Linux usually
  // limits one argument to 128 KiB; these 200 KiB could not be passed. The empty log shows that
  // the refusal comes before the run.
  const std::string answer = get("/echo.php", "POST", "a=" + std::string(200 * 1024, 'x'));
  EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(PhpSiteTest, TheLogIsEmptiedWhenItHoldsMoreThanTwentyLines) {
  // Exactly 20 lines are still kept; the 21st makes the next request empty the log. The requests
  // are for a static file, which adds no entry of its own and so leaves the count to the test.
  for (int i = 0; i < 20; ++i) log_.append("line");
  get("/a.txt");
  EXPECT_EQ(log_.lineCount(), 20);
  log_.append("one more");
  get("/a.txt");
  EXPECT_EQ(log_.lineCount(), 0);
}

TEST(PhpSiteWrapping, AWrappedEntryCountsOncePerDisplayedLine) {
  // Each entry counts as 3 displayed lines here, so 7 entries make 21, just past the bound of 20,
  // although there are far fewer entries than that. The handler is called directly, without a
  // server, and no page is run.
  test::RecordingLog log(3);
  NeverPressedEscapeKey escape;
  PhpRunner runner("\"/bin/true\"", "/nowhere/call.php", log, escape);
  RequestHandler handler("/nowhere/", runner, log);
  for (int i = 0; i < 7; ++i) log.append("long entry");
  http::Response response;
  http::Request get;
  get.document = "/a.txt";
  get.command = "GET";
  handler.httpCommandGet(get, response);
  EXPECT_EQ(log.lineCount(), 0);
}

TEST(PhpRunnerArguments, TheInterpreterGetsExactlyTwoArguments) {
  test::TempDir dir;
  // The script prints the number of its arguments and then each one in brackets on its own line,
  // so wrongly split or joined arguments show up in the output.
  const auto program = dir.write("print-args", "#!/bin/sh\necho \"$#\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  // The script has to be executable, since the runner starts it as a program.
  fs::permissions(program, fs::perms::owner_all);
  test::RecordingLog log;
  NeverPressedEscapeKey escape;
  PhpRunner runner("\"" + program.string() + "\"", "/opt/pw/call.php", log, escape);

  // The value is `a b"c\"d\`: a space, a bare quote, a backslash before a quote, and a backslash
  // at the very end, where it could swallow a closing quote. It goes into the path, the parameters
  // and the http path alike.
  const std::string tricky = "a b\"c\\\"d\\";
  OutputList output;
  ASSERT_EQ(runner.RunPhp(output, "/r/" + tricky + ".php", "p=" + tricky, "GET", "http://h/" + tricky), PhpRunOutcome::Completed);
  const std::string argument = "_GX_filepath=/r/" + tricky + ".php&_GX_cmd=GET&_GX_httppath=http://h/" + tricky + "&p=" + tricky;
  EXPECT_EQ(output, (OutputList{"2", "[/opt/pw/call.php]", "[" + argument + "]"}));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0], "\"" + program.string() + "\" \"/opt/pw/call.php\" " + quoteArgument(argument));

  // No parameters: the argument ends with the http path.
  output.clear();
  runner.RunPhp(output, "/r/a.php", "", "HEAD", "http://h/a.php");
  EXPECT_EQ(output.back(), "[_GX_filepath=/r/a.php&_GX_cmd=HEAD&_GX_httppath=http://h/a.php]");
}

}  // namespace
}  // namespace pagewick::request

namespace pagewick::request {
namespace {

// Gives the value of the first header with this name, spelled exactly so, or an empty string when
// there is none. Searching from the preceding line end keeps the name from matching inside another
// header's name or value. The 4 skips that line end and the `: `; for `ETag` the value starts 8
// characters after the match.
std::string headerValue(const std::string& answer, const std::string& name) {
  const std::string head = test::headOf(answer);
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST_F(PhpSiteTest, StaticFilesAnswerConditionalAndRangeRequests) {
  dir_.write("root/digits.txt", "0123456789");
  const std::string full = get("/digits.txt");
  // The conditional cases below reuse the tag and the time from this real answer, because neither
  // is known beforehand.
  const std::string tag = headerValue(full, "ETag");
  const std::string modified = headerValue(full, "Last-Modified");
  ASSERT_FALSE(tag.empty());
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(headerValue(full, "Cache-Control"), "no-cache");
  EXPECT_EQ(headerValue(full, "Accept-Ranges"), "bytes");

  struct Case {
    std::string headers;
    std::string status;
    std::string body;
    // Empty when the answer must not have the header, since `headerValue` returns an empty string
    // for an absent one.
    std::string contentRange;
  };
  // Ranges are worked out on 10 bytes: `-3` means the last three, 7 to 9; `-30` and `5-100` are
  // cut to what exists; a start at 10 or a suffix of 0 selects nothing and gives 416. An If-Range
  // that no longer matches turns the range off, and the whole file is sent. Each header text
  // brings its own line end, so the empty one adds nothing to the request.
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
    // The loop variable is a string, not a pointer to characters, so that `+` can join it below.
    for (const std::string method : {"GET", "HEAD"}) {
      const std::string answer =
          test::exchange(server_->port(), method + " /digits.txt HTTP/1.1\r\nHost: " + host() + "\r\n" + c.headers + "\r\n");
      SCOPED_TRACE(method + " with " + c.headers);
      EXPECT_EQ(answer.substr(0, 9 + c.status.size()), "HTTP/1.1 " + c.status);
      EXPECT_EQ(headerValue(answer, "Content-Range"), c.contentRange);
      EXPECT_EQ(headerValue(answer, "ETag"), tag);
      // The body and length of a 416 are not the case's to tell, so only its status, range and tag
      // are checked.
      if (c.status.starts_with("416")) continue;
      // HEAD agrees with GET, less the body.
      EXPECT_EQ(test::bodyOf(answer), method == "GET" ? c.body : "");
      // A 304 has no Content-Length at all. For a range it is the length of the piece, 3 for
      // `bytes=2-4`, and HEAD states the same number without sending the bytes.
      EXPECT_EQ(headerValue(answer, "Content-Length"), c.status.starts_with("304") ? "" : std::to_string(c.body.size()));
    }
  }
}

TEST_F(PhpSiteTest, ALargeFileFetchedInRangesReassemblesExactly) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 2048 bytes, and 1,000,000 is not a multiple of that, so a piece
  // taken from another piece's place would not match.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  dir_.write("root/big.bin", content);
  std::string joined;
  constexpr std::size_t kPiece = 1000 * 1000;
  // 3,145,745 bytes take four requests. The last one starts at 3,000,000 and asks for a full
  // piece, but gets only the 145,745 bytes that remain.
  for (std::size_t first = 0; first < content.size(); first += kPiece) {
    const std::string answer = test::exchange(
        server_->port(), "GET /big.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=" + std::to_string(first) + "-" +
                             std::to_string(first + kPiece - 1) + "\r\n\r\n");
    // A server that ignored the range would answer 200 with the whole file; stopping here keeps
    // that from being joined.
    ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 206");
    joined += test::bodyOf(answer);
  }
  EXPECT_TRUE(joined == content);
}

}  // namespace
}  // namespace pagewick::request

namespace pagewick::request {
namespace {

// Encodes a single path segment: a slash would be encoded too, so callers add slashes themselves.
// Bytes are encoded one by one, so in UTF-8 `é` becomes `%C3%A9` and a space `%20`. The cast to
// unsigned is needed because a negative value is not allowed in `isalnum` and would index `hex`
// out of its range.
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
    // The extension has to be recognised in either case; otherwise `.PHP` would be sent as a file,
    // source and all.
    for (const std::string extension : {".php", ".PHP"}) {
      const std::string file = name + extension;
      // The marker stands in a PHP comment, so it can reach the answer only if the source is sent
      // rather than run.
      dir_.write("root/" + file, "<?php /* SECRET-SOURCE */ echo 'ran ', basename(__FILE__);");
      const std::string answer = get("/" + percentEncoded(file));
      SCOPED_TRACE(file);
      EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
      EXPECT_NE(answer.find("ran " + file), std::string::npos) << answer;
      EXPECT_EQ(answer.find("SECRET-SOURCE"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("<?php"), std::string::npos) << answer;
    }
    // The last two bytes are a control character and a byte that is never valid in UTF-8, so any
    // conversion of the text on its way out would show.
    const std::string bytes = "plain " + name + "\r\n\x01\xFF";
    dir_.write("root/" + name + ".txt", bytes);
    EXPECT_EQ(test::bodyOf(get("/" + percentEncoded(name + ".txt"))), bytes) << name;
    // The same name is now used for a folder, to cover names in the middle of a path as well as at
    // its end.
    dir_.write("root/" + name + "/inner.txt", name);
    EXPECT_EQ(test::bodyOf(get("/" + percentEncoded(name) + "/inner.txt")), name) << name;
  }
}

}  // namespace
}  // namespace pagewick::request

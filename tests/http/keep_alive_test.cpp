// Connections kept for the client's next request: order, framing, bounds and the end.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "support/raw_client.h"

namespace pagewick::http {
namespace {

using namespace std::chrono_literals;

// Every request the handler saw, in order; each answered with its path and body.
class KeptConnectionTest : public HttpServerTest {
 protected:
  void serveEcho(ServerOptions options = {}) {
    serve(
        [this](const Request& request, Response& response) {
          {
            std::lock_guard lock(mutex_);
            seen_.push_back(request.document);
          }
          response.contentText = request.document + (request.body.empty() ? "" : ":" + request.body);
        },
        {}, options);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Answers read in order on `fd`, for requests whose methods were `heads` (true: HEAD).
  static std::vector<std::string> answers(int fd, const std::vector<bool>& heads) {
    std::vector<std::string> out;
    std::string extra;
    for (const bool head : heads) out.push_back(test::readAnswer(fd, head, extra));
    EXPECT_EQ(extra, "");
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(KeptConnectionTest, PipelinedRequestsAreAnsweredInOrderEachOnce) {
  serveEcho();
  const platform::UniqueFd client = test::connectTo(port());
  // One write: a GET, a HEAD, a body by length, a body in chunks, and a last request.
  test::sendAll(client.get(),
                "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                "HEAD /b HTTP/1.1\r\nHost: h\r\n\r\n"
                "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz"
                "POST /d HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nGE\r\n1\r\nT\r\n0\r\n\r\n"
                "GET /e HTTP/1.1\r\nHost: h\r\n\r\n");
  const auto got = answers(client.get(), {false, true, false, false, false});
  const std::vector<std::string> bodies = {"/a", "", "/c:xyz", "/d:GET", "/e"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].substr(0, 15), "HTTP/1.1 200 OK") << i;
    EXPECT_EQ(test::headerOf(got[i], "Connection"), "keep-alive") << i;
    EXPECT_EQ(test::bodyOf(got[i]), bodies[i]) << i;
  }
  EXPECT_EQ(test::headerOf(got[1], "Content-Length"), "2");  // the HEAD's: what a GET would carry
  // Still open: one more, now one at a time.
  test::sendAll(client.get(), "GET /f HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  std::string extra;
  const std::string last = test::readAnswer(client.get(), false, extra);
  EXPECT_EQ(test::headerOf(last, "Connection"), "close");
  EXPECT_EQ(test::readUntilClose(client.get()), "");
  EXPECT_EQ(seen(), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e", "/f"}));
}

// Requests that frame their body in a way two readers could take differently, each sent as
// the first of two: the second request is never read out of the first one's body.
TEST_F(KeptConnectionTest, NoRequestIsTakenFromAnotherOnesBody) {
  serveEcho();
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string length = std::to_string(smuggled.size());
  const std::string second = "GET /second HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string name;
    std::string first;
    std::string firstStatus;  // the first answer's status
    bool secondAnswered;      // false: the connection ends with the first answer
  };
  const std::vector<Case> cases = {
      {"length and chunks",
       "POST /first HTTP/1.1\r\nHost: h\r\nContent-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       "400", false},
      {"chunks and length",
       "POST /first HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled,
       "400", false},
      {"two lengths", "POST /first HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: " + length + "\r\n\r\n" + smuggled,
       "400", false},
      {"a length list", "POST /first HTTP/1.1\r\nHost: h\r\nContent-Length: 0, " + length + "\r\n\r\n" + smuggled, "400",
       false},
      {"a chunk size past 64 bits",
       "POST /first HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n" + smuggled, "400", false},
      {"a chunk size with 0x", "POST /first HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\n" + smuggled,
       "400", false},
      {"a chunk size line ended by a bare LF",
       "POST /first HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\n\r\n" + smuggled, "400", false},
      // Well framed, oddly written: the body is the body, whatever it looks like.
      {"bare LF line ends in the head",
       "POST /first HTTP/1.1\nHost: h\nContent-Length: " + length + "\n\n" + smuggled, "200", true},
      {"a body on GET", "GET /first HTTP/1.1\r\nHost: h\r\nContent-Length: " + length + "\r\n\r\n" + smuggled, "200", true},
      {"a body in chunks that reads as a request",
       "POST /first HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             std::ostringstream size;
             size << std::hex << smuggled.size();
             return size.str();
           }() +
           "\r\n" + smuggled + "\r\n0\r\n\r\n",
       "200", true},
  };
  for (const auto& c : cases) {
    const platform::UniqueFd client = test::connectTo(port());
    test::sendAll(client.get(), c.first + second);
    std::string extra;
    const std::string first = test::readAnswer(client.get(), false, extra);
    EXPECT_EQ(first.substr(9, 3), c.firstStatus) << c.name << "\n" << first;
    const std::string rest = extra + test::readUntilClose(client.get());
    EXPECT_EQ(rest.find("/smuggled"), std::string::npos) << c.name;
    EXPECT_EQ(test::bodyOf(rest) == "/second", c.secondAnswered) << c.name << "\n" << rest;
  }
  for (const auto& document : seen()) EXPECT_NE(document, "/smuggled");
}

TEST_F(KeptConnectionTest, TheClientsWordAndTheProtocolDecideWhetherTheConnectionIsKept) {
  serveEcho();
  struct Case {
    std::string head;  // after the request line's method and target
    bool kept;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1\r\nHost: h\r\n", true},
      {"HTTP/1.1\r\nHost: h\r\nConnection: close\r\n", false},
      {"HTTP/1.1\r\nHost: h\r\nConnection: TE, Close\r\n", false},
      {"HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nConnection: close\r\n", false},
      {"HTTP/1.0\r\n", false},
      {"HTTP/1.0\r\nConnection: keep-alive\r\n", true},
  };
  for (const auto& c : cases) {
    const platform::UniqueFd client = test::connectTo(port());
    test::sendAll(client.get(), "GET /one " + c.head + "\r\n");
    std::string extra;
    const std::string answer = test::readAnswer(client.get(), false, extra);
    EXPECT_EQ(test::headerOf(answer, "Connection"), c.kept ? "keep-alive" : "close") << c.head;
    if (c.kept) {
      // A close among several Connection fields ends it too.
      test::sendAll(client.get(), "GET /two " + c.head + "Connection: close\r\n\r\n");
      const std::string two = test::readAnswer(client.get(), false, extra);
      EXPECT_EQ(test::bodyOf(two), "/two") << c.head;
      EXPECT_EQ(test::headerOf(two, "Connection"), "close") << c.head;
    }
    EXPECT_EQ(test::readUntilClose(client.get()), "") << c.head;
  }
}

TEST_F(KeptConnectionTest, AnIdleConnectionIsClosedAndOneServesABoundedNumberOfRequests) {
  ServerOptions options;
  options.keepAliveIdle = 300ms;
  options.requestsPerConnection = 3;
  serveEcho(options);
  {
    const platform::UniqueFd client = test::connectTo(port());
    test::sendAll(client.get(), "GET /idle HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string extra;
    EXPECT_EQ(test::headerOf(test::readAnswer(client.get(), false, extra), "Connection"), "keep-alive");
    // Nothing more comes: closed after the idle wait, without an answer.
    EXPECT_EQ(test::readUntilClose(client.get()), "");
  }
  const platform::UniqueFd client = test::connectTo(port());
  test::sendAll(client.get(), "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\nGET /3 HTTP/1.1\r\n\r\nGET /4 HTTP/1.1\r\n\r\n");
  std::string extra;
  for (const std::string expected : {"keep-alive", "keep-alive", "close"})
    EXPECT_EQ(test::headerOf(test::readAnswer(client.get(), false, extra), "Connection"), expected);
  EXPECT_EQ(extra + test::readUntilClose(client.get()), "");
  EXPECT_EQ(seen(), (std::vector<std::string>{"/idle", "/1", "/2", "/3"}));
}

// Kept connections that wait fill the cap: the one idle longest gives way at once, and the
// next client is served without waiting for any idle wait to end.
TEST_F(KeptConnectionTest, AtTheCapAnIdleConnectionMakesRoomForTheNextClient) {
  ServerOptions options;
  options.maxConnections = 4;
  options.maxConnectionsPerAddress = options.maxConnections;  // every client here is 127.0.0.1
  options.keepAliveIdle = 600s;
  serveEcho(options);
  std::vector<platform::UniqueFd> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(test::connectTo(port()));
    test::sendAll(kept.back().get(), "GET /kept HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string extra;
    EXPECT_EQ(test::bodyOf(test::readAnswer(kept.back().get(), false, extra)), "/kept");
  }
  const std::string answer = test::exchange(port(), "GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(test::bodyOf(answer), "/next");
  // The first, idle longest, was closed unanswered.
  EXPECT_EQ(test::readUntilClose(kept[0].get()), "");
}

// The end of the program: a kept connection waiting for its next request is closed at once;
// one whose request is being answered gets its whole answer, which says the connection ends.
TEST(KeptConnectionStop, IdleKeptConnectionsCloseAtOnceAndAnAnswerUnderWayIsTheLast) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> pipelinedRan{false};
  HttpServer server([&, released](const Request& request, const Client&, Response& response) {
    if (request.document == "/pipelined") pipelinedRan = true;
    if (request.document == "/slow") {
      entered.set_value();
      released.wait();
    }
    response.contentText = request.document;
  });
  server.start(0);
  const unsigned short port = server.port();
  std::string extra;
  const platform::UniqueFd idle = test::connectTo(port);
  const platform::UniqueFd busy = test::connectTo(port);
  for (const int fd : {idle.get(), busy.get()}) {
    test::sendAll(fd, "GET /first HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(test::bodyOf(test::readAnswer(fd, false, extra)), "/first");
  }
  // A request sent behind the slow one is never run: its answer could not follow the last.
  test::sendAll(busy.get(), "GET /slow HTTP/1.1\r\nHost: h\r\n\r\nGET /pipelined HTTP/1.1\r\nHost: h\r\n\r\n");
  entered.get_future().wait();

  std::jthread stopping([&] { server.stop(std::chrono::seconds(30)); });
  EXPECT_EQ(test::readUntilClose(idle.get()), "");
  release.set_value();
  const std::string answer = test::readUntilClose(busy.get());
  EXPECT_EQ(test::bodyOf(answer), "/slow");
  EXPECT_EQ(test::headerOf(answer, "Connection"), "close");
  stopping.join();
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_FALSE(pipelinedRan);
}

}  // namespace
}  // namespace pagewick::http

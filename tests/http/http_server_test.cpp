#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http/http_server.h"
#include "gateway/php_command.h"
#include "server_fixture.h"
#include "support/process_figures.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace pagewick::http {
namespace {

using test::exchange;

// Bytes of every value, CR and LF among them, in an order that shows a shifted or
// altered piece.
std::string bodyPattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return out;
}

TEST_F(HttpServerTest, WritesStatusLinesAndHeadersExactly) {
  test::TempDir dir;
  const auto file = dir.write("f.bin", std::string("file\0body", 9));
  serve([&](const Request& request, Response& response) {
    if (request.document == "/text") response.contentText = "hello";
    if (request.document == "/file") response.contentStream.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (request.document == "/redirect") response.redirect("/next.php?a=1");
    if (request.document == "/redirect-empty") response.redirect("");
    if (request.document == "/error") response.status = 500;
    if (request.document == "/typed") {
      response.contentType = "text/css";
      response.contentText = "a{}";
    }
    if (request.document == "/big") response.contentText = bodyPattern(8 * 1024 * 1024 + 1);
  });
  // Every answer says its length, an empty one too, so that the connection can be kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/text", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello"},
      {"/file", std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\nfile\0body", 96)},
      {"/redirect", "HTTP/1.1 302 Moved Temporarily\r\nContent-Type: text/html\r\nLocation: /next.php?a=1\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"/redirect-empty", "HTTP/1.1 302 Moved Temporarily\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"/error", "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"/empty", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"/typed", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\na{}"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(exchange(port(), "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"), expected) << path;
    // HEAD: the same head, no body.
    EXPECT_EQ(exchange(port(), "HEAD " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"), test::headOf(expected)) << path;
  }
  // A client that closes is told so, and the connection ends with the answer.
  {
    const platform::UniqueFd client = test::connectTo(port());
    test::sendAll(client.get(), "GET /text HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(test::readUntilClose(client.get()),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  }
  // Far more than the socket takes at once: head and body go out in several pieces.
  const std::string big = exchange(port(), "GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(test::headOf(big), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8388609\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(test::bodyOf(big) == bodyPattern(8 * 1024 * 1024 + 1));
}

TEST_F(HttpServerTest, FillsTheRequestFields) {
  struct Fields {
    std::string document, host, method, unparsedParams;
    std::string query = "", body = "", rawPath = "";
  };
  struct Seen {
    Fields fields;
    std::string remoteAddress;
    unsigned short localPort;
    std::size_t headerCount;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  serveWithClient([&](const Request& r, const Client& client, Response&) {
    std::lock_guard lock(mutex);
    seen.push_back({{r.document, r.host, r.method, gateway::requestParams(r), r.query, r.body, r.rawPath},
                    client.remoteEnd().address, client.localEnd().port, r.headers.size()});
  });
  struct Case {
    std::string wire;
    bool halfClose;
    Fields expected;
  };
  const std::vector<Case> cases = {
      {"GET /a.php?x=1 HTTP/1.1\r\nHost: h:81\r\n\r\n", false, {"/a.php", "h:81", "GET", "x=1", "x=1", "", "/a.php"}},
      {"POST /a.php HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\na=2", false, {"/a.php", "h", "POST", "a=2", "", "a=2", "/a.php"}},
      {"POST /a%20b.php?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\na=2", false,
       {"/a b.php", "h", "POST", "a=2&x=1", "x=1", "a=2", "/a%20b.php"}},
      // Without Content-Length or Transfer-Encoding there is no body: answered at once,
      // while the client keeps its side open.
      {"POST /a.php?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", false, {"/a.php", "h", "POST", "x=1"}},
      {"POST /a.php HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nd=5\r\n0\r\n\r\n", false, {"/a.php", "h", "POST", "d=5"}},
      {"get /lower HTTP/1.0\r\n\r\n", false, {"/lower", "", "GET", ""}},
      {"GET http://example.org:9/abs/p.php?q HTTP/1.1\r\n\r\n", false, {"/abs/p.php", "example.org", "GET", "q"}},
      {"GET http://example.org/abs HTTP/1.1\r\nHost: given\r\n\r\n", false, {"/abs", "given", "GET", ""}},
      {"GET /%E8%A8%AD%5C\\x%00.txt HTTP/1.1\r\n\r\n", false, {"/設\\/x.txt", "", "GET", ""}},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(port(), c.wire, c.halfClose);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << c.wire;
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty()) << c.wire;
    const Fields& f = seen.back().fields;
    EXPECT_EQ(f.document, c.expected.document) << c.wire;
    EXPECT_EQ(f.host, c.expected.host) << c.wire;
    EXPECT_EQ(f.method, c.expected.method) << c.wire;
    EXPECT_EQ(f.unparsedParams, c.expected.unparsedParams) << c.wire;
    if (!c.expected.rawPath.empty()) {
      EXPECT_EQ(f.query, c.expected.query) << c.wire;
      EXPECT_EQ(f.body, c.expected.body) << c.wire;
      EXPECT_EQ(f.rawPath, c.expected.rawPath) << c.wire;
    }
    EXPECT_EQ(seen.back().remoteAddress, "127.0.0.1");
    EXPECT_EQ(seen.back().localPort, port());
  }
}

// Every method reaches the handler with its body, as sent: HTTP methods are case-sensitive,
// and only GET, POST and HEAD are taken in any letter case.
TEST_F(HttpServerTest, EveryMethodReachesTheHandler) {
  std::mutex mutex;
  std::vector<std::string> seen;
  serve([&](const Request& r, Response& response) {
    std::lock_guard lock(mutex);
    seen.push_back(r.method + " " + r.body);
    response.contentText = "ok";
  });
  const std::pair<std::string, std::string> cases[] = {
      {"PUT /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx", "PUT x"},
      {"DELETE /a HTTP/1.1\r\nHost: h\r\n\r\n", "DELETE "},
      {"OPTIONS /a HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS "},
      {"PATCH /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}", "PATCH {}"},
      {"PROPFIND /a HTTP/1.1\r\nHost: h\r\n\r\n", "PROPFIND "},
      {"post /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\ny", "POST y"},
  };
  for (const auto& [wire, expected] : cases) {
    EXPECT_TRUE(exchange(port(), wire).starts_with("HTTP/1.1 200 OK")) << wire;
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), expected);
  }
}

// The route is decided once, from the head, whether a body follows or not, and the same route
// answers: a body it does not want is read and dropped.
TEST_F(HttpServerTest, ARequestIsRoutedOnceFromItsHeadAndThatRouteAnswersIt) {
  struct Counted final : RequestRoute {
    explicit Counted(std::string path) : path_(std::move(path)) {}
    bool wantsBody() const override { return path_ != "/drop"; }
    void answer(const Request& request, const Client&, Response& response) override {
      response.contentText = path_ + " " + std::to_string(request.bodySize) + " [" + request.body + "]";
    }
    std::string path_;
  };
  std::atomic<int> routed{0};
  serveRoutes([&](const Request& head) -> std::unique_ptr<RequestRoute> {
    ++routed;
    EXPECT_TRUE(head.body.empty());  // decided before any byte of the body is read
    return std::make_unique<Counted>(head.document);
  });
  const std::pair<std::string, std::string> cases[] = {
      {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", "/a 0 []"},
      {"POST /keep HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "/keep 3 [abc]"},
      {"POST /keep HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n", "/keep 2 [xy]"},
      {"POST /drop HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "/drop 0 []"},
  };
  int expected = 0;
  for (const auto& [wire, body] : cases) {
    EXPECT_EQ(test::bodyOf(exchange(port(), wire)), body) << wire;
    EXPECT_EQ(routed.load(), ++expected) << wire;
  }
}

TEST_F(HttpServerTest, RejectsBadInputWithAClearAnswer) {
  ReadLimits limits;
  limits.headerBytes = 8 * 1024;
  limits.bodyBytes = 1024;
  std::atomic<int> calls{0};
  serve([&](const Request&, Response&) { ++calls; }, limits);
  struct Case {
    std::string wire;
    std::string status;
    std::string text;  // the answer's one line of plain text
  };
  const std::vector<Case> cases = {
      {"\x01\x02garbage\r\n\r\n", "400 Bad Request", "Bad Request: the request is not well-formed HTTP."},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", "400 Bad Request", "Bad Request: the request is not well-formed HTTP."},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", "431 Request Header Fields Too Large",
       "Request Header Fields Too Large: the request line and headers are longer than the server takes."},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'b') + "\r\n\r\n", "431 Request Header Fields Too Large",
       "Request Header Fields Too Large: the request line and headers are longer than the server takes."},
      {"POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'c'), "413 Payload Too Large",
       "Payload Too Large: the request body is larger than the server takes."},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "400 Bad Request",
       "Bad Request: the request is not well-formed HTTP."},
      // A coding other than chunked: no end the server could find, told at once.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc", "501 Not Implemented",
       "Not Implemented: a body is understood plain or chunked, in no other transfer coding."},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "501 Not Implemented",
       "Not Implemented: a body is understood plain or chunked, in no other transfer coding."},
      // Chunked twice is no framing at all: the parser refuses it.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "400 Bad Request", "Bad Request: the request is not well-formed HTTP."},
      // A target is a path, a full URL, or "*" for OPTIONS.
      {"GET x HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad Request: the request target is neither a path nor *."},
      {"GET * HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad Request: the request target is neither a path nor *."},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400 Bad Request",
       "Bad Request: the request names more than one Host."},
      {"GET / HTTP/1.1\r\nHost: evil/x\r\n\r\n", "400 Bad Request",
       "Bad Request: the Host is not a host name or address with an optional port."},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(port(), c.wire, true);
    EXPECT_EQ(answer.substr(9, c.status.size()), c.status) << c.wire.substr(0, 40);
    EXPECT_NE(answer.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << answer;
    EXPECT_EQ(test::bodyOf(answer), c.text + "\n") << c.wire.substr(0, 40);
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(HttpServerTest, AcceptsOnlyAHostNameOrAddressWithAnOptionalPort) {
  std::mutex mutex;
  std::string seenHost;
  serve([&](const Request& r, Response&) {
    std::lock_guard lock(mutex);
    seenHost = r.host;
  });
  struct Case {
    std::string wire;
    int status;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: h:8080\r\n\r\n", 200, "h:8080"},
      {"GET / HTTP/1.1\r\nHost: [::1]:81\r\n\r\n", 200, "[::1]:81"},
      {"GET / HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n", 200, "10.0.0.1"},
      {"GET / HTTP/1.0\r\n\r\n", 200, ""},
      {"GET / HTTP/1.0\r\nHost:\r\n\r\n", 200, ""},
      {"GET / HTTP/1.1\r\nHost: h/x\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: user@h\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: h\x01\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: h:\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: h\r\nHost: other\r\n\r\n", 400, ""},
      // The host of an absolute target is held to the same rule.
      {"GET http://h:9/a HTTP/1.1\r\n\r\n", 200, "h"},
      {"GET http://user@h/a HTTP/1.1\r\n\r\n", 400, ""},
      {"GET http://h%2fx/a HTTP/1.1\r\n\r\n", 400, ""},
      {"GET http:///a HTTP/1.1\r\n\r\n", 400, ""},
      {"GET http://bad host/a HTTP/1.1\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      seenHost = "(none)";
    }
    const std::string answer = exchange(port(), c.wire);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.wire;
    std::lock_guard lock(mutex);
    EXPECT_EQ(seenHost, c.status == 200 ? c.host : "(none)") << c.wire;
  }
}

TEST_F(HttpServerTest, AcceptsBareLfLineEndsInTheHeadAndLeavesTheBodyAlone) {
  ReadLimits limits;
  limits.headerBytes = 8 * 1024;
  std::mutex mutex;
  std::vector<Request> seen;
  serve(
      [&](const Request& r, Response&) {
        std::lock_guard lock(mutex);
        Request copy;
        copy.document = r.document;
        copy.host = r.host;
        copy.headers = r.headers;
        copy.body = r.body;
        seen.push_back(std::move(copy));
      },
      limits);
  struct Case {
    std::string wire;
    std::string host;
    std::string body;
    std::size_t headers;
  };
  const std::vector<Case> cases = {
      {"GET /a.txt HTTP/1.1\nHost: h\n\n", "h", "", 1},
      {"GET /a.txt HTTP/1.1\r\nHost: h\nX-A: 1\r\nX-B: 2\n\r\n", "h", "", 3},
      {"GET /a.txt HTTP/1.1\nHost: h\r\n\n", "h", "", 1},
      {"POST /a.txt HTTP/1.1\nHost: h\nContent-Length: 7\n\na\nb\r\nc\n", "h", "a\nb\r\nc\n", 2},
      {"POST /a.txt HTTP/1.1\nHost: h\nTransfer-Encoding: chunked\n\n3\r\n\n\n\n\r\n0\r\n\r\n", "h", "\n\n\n", 2},
  };
  for (const auto& c : cases) {
    // Once whole, and once a byte at a time, so that a line end and the empty line that
    // ends the head arrive split across reads.
    for (const bool byteByByte : {false, true}) {
      std::string answer;
      if (byteByByte) {
        auto client = test::connectTo(port());
        for (const char byte : c.wire) {
          test::sendAll(client.get(), std::string_view(&byte, 1));
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string extra;
        answer = test::readAnswer(client.get(), false, extra);
      } else {
        answer = exchange(port(), c.wire);
      }
      ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << c.wire;
      std::lock_guard lock(mutex);
      EXPECT_EQ(seen.back().document, "/a.txt") << c.wire;
      EXPECT_EQ(seen.back().host, c.host) << c.wire;
      EXPECT_EQ(seen.back().body, c.body) << c.wire;
      EXPECT_EQ(seen.back().headers.size(), c.headers) << c.wire;
    }
  }
  // The header limit counts the head as sent, not with the CRs it gained.
  std::string fields;
  while (fields.size() < 7000) fields += "X-" + std::to_string(fields.size()) + ": y\n";
  EXPECT_EQ(exchange(port(), "GET /a.txt HTTP/1.1\n" + fields + "\n").substr(0, 15), "HTTP/1.1 200 OK");
  fields += std::string(2000, 'z') + ": y\n";
  EXPECT_EQ(exchange(port(), "GET /a.txt HTTP/1.1\n" + fields + "\n").substr(0, 12), "HTTP/1.1 431");
}

std::string chunked(std::string_view body, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const auto part = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size;
    out += part;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// What a handler saw of a request body, wherever it was kept.
struct SeenBody {
  std::string inMemory;
  std::string inFile;
  bool hadFile = false;
  bool fileUnlinked = false;
  unsigned long long size = 0;
  std::string unparsedParams;
};

SeenBody bodyOf(const Request& r) {
  SeenBody seen{r.body, "", static_cast<bool>(r.bodyFile), false, r.bodySize, gateway::requestParams(r)};
  if (r.bodyFile) {
    struct stat st {};
    seen.fileUnlinked = ::fstat(r.bodyFile.get(), &st) == 0 && st.st_nlink == 0;
    // Read from the descriptor's own position, which must be the start.
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(r.bodyFile.get(), buffer, sizeof buffer)) > 0) seen.inFile.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

TEST_F(HttpServerTest, KeepsSmallBodiesInMemoryAndSpoolsLargeOnesToAFile) {
  std::mutex mutex;
  SeenBody seen;
  serve([&](const Request& r, Response&) {
    SeenBody body = bodyOf(r);
    std::lock_guard lock(mutex);
    seen = std::move(body);
  });
  const std::size_t memoryBytes = ReadLimits{}.bodyMemoryBytes;
  enum class Framing { Length, Chunks };
  struct Case {
    Framing framing;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {Framing::Length, memoryBytes},         {Framing::Length, memoryBytes + 1},
      {Framing::Chunks, memoryBytes},         {Framing::Chunks, memoryBytes + 1},
      {Framing::Length, 8 * 1024 * 1024},     {Framing::Chunks, 8 * 1024 * 1024 + 3},
  };
  const std::size_t descriptorsBefore = test::openDescriptors();
  for (const auto& c : cases) {
    const std::string body = bodyPattern(c.size);
    std::string wire = "POST /up.php?q=1 HTTP/1.1\r\nHost: h\r\n";
    if (c.framing == Framing::Length) wire += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + body;
    if (c.framing == Framing::Chunks) wire += "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 100000);
    const std::string label = std::to_string(static_cast<int>(c.framing)) + "/" + std::to_string(c.size);
    ASSERT_EQ(exchange(port(), wire).substr(0, 15), "HTTP/1.1 200 OK") << label;

    std::lock_guard lock(mutex);
    const bool inFile = c.size > memoryBytes;
    EXPECT_EQ(seen.size, c.size) << label;
    EXPECT_EQ(seen.hadFile, inFile) << label;
    EXPECT_TRUE(seen.inMemory.size() + seen.inFile.size() == body.size() &&
                (inFile ? seen.inFile : seen.inMemory) == body) << label;
    if (inFile) {
      EXPECT_TRUE(seen.inMemory.empty()) << label;
      EXPECT_TRUE(seen.fileUnlinked) << label;
      // Only the query goes to the log line.
      EXPECT_EQ(seen.unparsedParams, "q=1") << label;
    } else {
      EXPECT_EQ(seen.unparsedParams, body + "&q=1") << label;
    }
  }
  // Every spooled body's file was closed with its request.
  bool released = false;
  for (int i = 0; i < 100 && !released; ++i) {
    released = test::openDescriptors() <= descriptorsBefore;
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(released) << test::openDescriptors() << " descriptors, " << descriptorsBefore << " before";
}

TEST_F(HttpServerTest, RefusesABodyAboveTheBoundWhateverItsFraming) {
  ReadLimits limits;
  limits.bodyMemoryBytes = 1000;
  limits.bodyBytes = 100000;
  std::atomic<int> calls{0};
  serve([&](const Request& r, Response& response) {
    ++calls;
    response.contentText = std::to_string(r.bodySize);
  }, limits);
  const std::string atBound = bodyPattern(100000);
  const std::string above = bodyPattern(100001);
  struct Case {
    std::string wire;
    bool halfClose;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + atBound, false, "HTTP/1.1 200"},
      {"POST / HTTP/1.1\r\nContent-Length: 100001\r\n\r\n" + above, false, "HTTP/1.1 413"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(atBound, 7000), false, "HTTP/1.1 200"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(above, 7000), false, "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(port(), c.wire, c.halfClose);
    EXPECT_EQ(answer.substr(0, 12), c.answer) << c.wire.substr(0, 50);
    if (c.answer == "HTTP/1.1 200") {
      EXPECT_EQ(test::bodyOf(answer), "100000");
    }
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(HttpServerTest, GivesUpOnARequestThatNeverCompletes) {
  ReadLimits limits;
  limits.headerDeadline = std::chrono::milliseconds(300);
  serve([](const Request&, Response& r) { r.contentText = "ok"; }, limits);
  // The silent one reaches the server after about a second, and its deadline runs from then.
  auto idle = test::connectTo(port());
  auto slow = test::connectTo(port());
  test::sendAll(slow.get(), "GET /");
  // Others are served meanwhile.
  EXPECT_EQ(test::bodyOf(exchange(port(), "GET / HTTP/1.1\r\n\r\n")), "ok");
  EXPECT_EQ(test::readUntilClose(idle.get()).substr(0, 28), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(test::readUntilClose(slow.get()).substr(0, 28), "HTTP/1.1 408 Request Timeout");
}

TEST_F(HttpServerTest, ServesConnectionsAtTheSameTime) {
  constexpr int kClients = 6;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  serve([&](const Request&, Response& response) {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    // Every handler waits until all clients are inside a handler at once.
    const bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kClients; });
    response.contentText = all ? "together" : "alone";
  });
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kClients; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return exchange(port(), "GET / HTTP/1.1\r\n\r\n"); }));
  }
  for (auto& a : answers) EXPECT_EQ(test::bodyOf(a.get()), "together");
}

// Threads left idle by one wave (two watching, the rest parked; with a minute's wait none
// ends by itself) serve the next wave all at once with no thread to spare, and stop() wakes
// and ends every one of them.
TEST(HttpServerIdleThreads, ServeTheNextWaveAtTheCapAndAllEndOnStop) {
  for (const int clients : {1, 2, 3, 6}) {  // below, at and above the two watchers
    SCOPED_TRACE(std::to_string(clients) + " clients");
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    ServerOptions options;
    options.maxConnections = static_cast<std::size_t>(clients);  // the second wave reuses the first's threads
    options.maxConnectionsPerAddress = options.maxConnections;  // every client here is 127.0.0.1
    options.idleThreadWait = std::chrono::minutes(1);
    HttpServer server(
        [&](const Request&, const Client&, Response& response) {
          std::unique_lock lock(mutex);
          ++arrived;
          cv.notify_all();
          const bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= clients; });
          response.contentText = all ? "together" : "alone";
        },
        {}, options);
    server.start(0);
    for (int wave = 0; wave < 2; ++wave) {
      {
        std::lock_guard lock(mutex);
        arrived = 0;
      }
      std::vector<std::future<std::string>> answers;
      for (int i = 0; i < clients; ++i) {
        answers.push_back(std::async(std::launch::async, [&] { return exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"); }));
      }
      for (auto& a : answers) EXPECT_EQ(test::bodyOf(a.get()), "together") << "wave " << wave;
    }
    EXPECT_EQ(server.connectionCount(), static_cast<std::size_t>(clients));
    server.stop(std::chrono::seconds(10));
    EXPECT_EQ(server.connectionCount(), 0u);
  }
}

TEST_F(HttpServerTest, ASecondServerOnATakenPortFailsWithTheBindText) {
  serve([](const Request&, Response&) {});
  HttpServer second([](const Request&, const Client&, Response&) {});
  try {
    second.start(port());
    FAIL() << "the second server started";
  } catch (const ListenError& e) {
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(second.active());
  EXPECT_THROW(second.start(70000), ListenError);
}

TEST_F(HttpServerTest, APortCanBeTakenAgainRightAfterServing) {
  serve([](const Request&, Response& r) { r.contentText = "one"; });
  const unsigned short taken = port();
  EXPECT_EQ(test::bodyOf(exchange(taken, "GET / HTTP/1.1\r\n\r\n")), "one");
  server_->stop();
  // The server closed the connection first, so it lingers in TIME_WAIT on this port.
  HttpServer again([](const Request&, const Client&, Response& r) { r.contentText = "two"; });
  ASSERT_NO_THROW(again.start(taken));
  EXPECT_EQ(test::bodyOf(exchange(taken, "GET / HTTP/1.1\r\n\r\n")), "two");
}

TEST(HttpServerStop, ClosesConnectionsAndOutlivedHandlersStaySafe) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> handlerDone{false};
  auto server = std::make_unique<HttpServer>([&, released](const Request&, const Client&, Response& response) {
    entered.set_value();
    released.wait();
    response.contentText = "late";
    handlerDone = true;
  });
  server->start(0);
  const unsigned short port = server->port();
  auto busy = test::connectTo(port);
  test::sendAll(busy.get(), "GET / HTTP/1.1\r\n\r\n");
  // A connection whose head is still coming, once the server reads it.
  entered.get_future().wait();
  // The handler's thread and a watcher, at least, run now; a sanitizer's own threads too.
  const std::size_t threadsWhileAnswering = test::runningThreads();
  const std::size_t descriptors = test::openDescriptors();
  auto idle = test::connectTo(port);
  test::sendAll(idle.get(), "GET / HTTP/1.1\r\n");
  ASSERT_TRUE(eventually([&] { return test::openDescriptors() >= descriptors + 2; }, std::chrono::seconds(2)));

  const auto before = std::chrono::steady_clock::now();
  server->stop(std::chrono::milliseconds(600));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_FALSE(server->active());
  EXPECT_EQ(server->connectionCount(), 1u);
  // The unfinished connection was closed; nobody listens any more.
  EXPECT_EQ(test::readUntilClose(idle.get()), "");
  EXPECT_THROW(test::connectTo(port), std::runtime_error);

  // The server object goes away while the handler still runs; it must finish safely.
  server.reset();
  release.set_value();
  EXPECT_TRUE(test::eventually([&] { return handlerDone.load(); }));
  // The connection's thread finishes its answer on what it holds alive by itself, then ends.
  EXPECT_TRUE(test::eventually([&] { return test::runningThreads() < threadsWhileAnswering; }));
}

// Ending keeps the answers: a request being answered when the server stops gets its whole
// answer within the wait, while new clients are refused and unfinished heads closed at once.
TEST(HttpServerStop, AnAnswerUnderWayWhenTheServerStopsStillReachesItsClient) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  HttpServer server([&, released](const Request&, const Client&, Response& response) {
    entered.set_value();
    released.wait();
    response.contentText = "saved";
  });
  server.start(0);
  const unsigned short port = server.port();
  auto busy = test::connectTo(port);
  test::sendAll(busy.get(), "POST /save HTTP/1.1\r\nContent-Length: 4\r\n\r\nform");
  entered.get_future().wait();
  auto idle = test::connectTo(port);
  test::sendAll(idle.get(), "GET / HTTP/1.1\r\n");
  ASSERT_TRUE(eventually([&] { return server.connectionsWaitingForHead() == 1; }, std::chrono::seconds(5)));

  std::jthread stopping([&] { server.stop(std::chrono::seconds(30)); });
  EXPECT_TRUE(eventually([&] { return !server.active(); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::readUntilClose(idle.get()), "");
  EXPECT_THROW(test::connectTo(port), std::runtime_error);
  release.set_value();
  const std::string answer = test::readUntilClose(busy.get());
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(test::bodyOf(answer), "saved");
  stopping.join();
  EXPECT_EQ(server.connectionCount(), 0u);
}

// A thread that outlives stop() (its handler still running) comes back to accept after the
// next start(), and counts against the cap there.
TEST(HttpServerStop, ARestartKeepsTheCapWhileAHandlerOutlivesTheStop) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0};
  ServerOptions options;
  options.maxConnections = 1;
  options.maxConnectionsPerAddress = options.maxConnections;  // every client here is 127.0.0.1
  HttpServer server(
      [&, released](const Request&, const Client&, Response& response) {
        if (++calls == 1) {
          entered.set_value();
          released.wait();
        }
        response.contentText = "ok";
      },
      {}, options);
  server.start(0);
  auto busy = test::connectTo(server.port());
  test::sendAll(busy.get(), "GET / HTTP/1.1\r\n\r\n");
  entered.get_future().wait();
  server.stop(std::chrono::milliseconds(100));
  ASSERT_EQ(server.connectionCount(), 1u);
  server.start(0);
  EXPECT_EQ(server.connectionCount(), 1u);
  release.set_value();
  EXPECT_EQ(test::bodyOf(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n")), "ok");
}

}  // namespace
}  // namespace pagewick::http

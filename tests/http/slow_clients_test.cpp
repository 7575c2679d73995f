// Clients that send too slowly, take nothing of their answer, or come too many at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http/http_server.h"
#include "server_fixture.h"
#include "support/process_figures.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace pagewick::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client with a small receive window, so that an answer it does not read stops the
// server's sending after a few KiB instead of filling megabytes of socket buffers.
platform::UniqueFd connectNarrow(unsigned short port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int size = 4096;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect");
  }
  return fd;
}

struct Trickled {
  std::string answer;
  std::chrono::milliseconds took;  // from the end of the head to the server's close
};

// Sends `head`, then `piece` every `interval` until `pieces` went or the server answered,
// then half-closes when `halfClose` and reads the answer.
Trickled trickle(unsigned short port, const std::string& head, const std::string& piece, int pieces,
                 std::chrono::milliseconds interval, bool halfClose = false) {
  auto fd = test::connectTo(port);
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  test::sendAll(fd.get(), head);
  const auto started = Clock::now();
  for (int i = 0; i < pieces; ++i) {
    pollfd pfd{fd.get(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(interval.count())) > 0) break;  // answered early
    if (!test::sendAll(fd.get(), piece)) break;
  }
  if (halfClose) ::shutdown(fd.get(), SHUT_WR);
  Trickled out;
  try {
    out.answer = test::readUntilClose(fd.get(), 10s);
  } catch (const std::exception&) {
    out.answer = "(not closed)";
  }
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return out;
}

TEST_F(HttpServerTest, ABodyMustKeepItsPace) {
  ReadLimits limits;
  limits.bodyGrace = 300ms;
  limits.bodyBytesPerSecond = 2000;
  serve([](const Request& r, Response& response) { response.contentText = std::to_string(r.bodySize); }, limits);

  // 5000 B/s for a second: well past the grace, but ahead of the pace all along.
  const auto fast = trickle(port(), "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", std::string(250, 'a'), 20, 50ms);
  EXPECT_EQ(fast.answer.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(test::bodyOf(fast.answer), "5000");
  EXPECT_GE(fast.took, 900ms);

  // 400 B/s: behind the pace at about 0.3 s + 400 t / 2000 B/s, that is after 0.4 s.
  struct Case {
    std::string head;
    std::string piece;
    bool halfClose;
  };
  const std::vector<Case> slow = {
      {"POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", std::string(20, 'b'), false},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "e\r\n" + std::string(14, 'c') + "\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", "", false},  // nothing after the head
  };
  for (const auto& c : slow) {
    const auto t = trickle(port(), c.head, c.piece, 100, 50ms, c.halfClose);
    EXPECT_EQ(t.answer.substr(0, 28), "HTTP/1.1 408 Request Timeout") << c.head;
    EXPECT_GE(t.took, 250ms) << c.head;
    // The answer comes when the pace is missed; closing may then drain for up to 2 s.
    EXPECT_LT(t.took, 3500ms) << c.head;
  }
}

// A sparse file: its pages cost nothing, and sendfile sends it as fast as the client takes it.
std::filesystem::path sparseFile(const test::TempDir& dir, const std::string& name, off_t size) {
  const auto path = dir.write(name, "");
  if (::truncate(path.c_str(), size) != 0) throw std::runtime_error("truncate");
  return path;
}

TEST_F(HttpServerTest, DropsAClientThatTakesNothingOfItsAnswer) {
  test::TempDir dir;
  constexpr off_t kLarge = 16 * 1024 * 1024;
  constexpr off_t kMedium = 1024 * 1024;
  const auto large = sparseFile(dir, "large.bin", kLarge);
  const auto medium = sparseFile(dir, "medium.bin", kMedium);
  ServerOptions options;
  options.sendTimeout = 300ms;
  options.idleThreadWait = 50ms;
  serve(
      [&](const Request& r, Response& response) {
        if (r.document == "/file") response.contentStream.reset(::open(large.c_str(), O_RDONLY | O_CLOEXEC));
        if (r.document == "/medium") response.contentStream.reset(::open(medium.c_str(), O_RDONLY | O_CLOEXEC));
        if (r.document == "/text") response.contentText.assign(kLarge, 't');
      },
      {}, options);
  const std::size_t baseline = test::openDescriptors();

  for (const std::string path : {"/file", "/text"}) {
    auto client = connectNarrow(port());
    test::sendAll(client.get(), "GET " + path + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return test::openDescriptors() >= baseline + 2; }, 2s)) << path;
    // The server's side of the connection goes once sending stalls for the time-out.
    const auto started = Clock::now();
    EXPECT_TRUE(eventually([&] { return test::openDescriptors() <= baseline + 1; }, 3s)) << path;
    EXPECT_GE(Clock::now() - started, 250ms) << path;
    std::string answer;
    try {
      answer = test::readUntilClose(client.get(), 5s);
    } catch (const std::exception&) {
      answer = "(not closed)";
    }
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << path;
    EXPECT_LT(test::bodyOf(answer).size(), static_cast<std::size_t>(kLarge)) << path;
  }

  // A client that reads slowly but steadily takes much longer than the time-out in all
  // and still gets everything.
  auto reader = connectNarrow(port());
  test::sendAll(reader.get(), "GET /medium HTTP/1.1\r\n\r\n");
  std::string answer;
  const auto started = Clock::now();
  char buffer[4096];
  while (Clock::now() - started < 20s) {
    std::this_thread::sleep_for(10ms);
    pollfd pfd{reader.get(), POLLIN, 0};
    if (::poll(&pfd, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(reader.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_GT(Clock::now() - started, 1s);
  EXPECT_EQ(test::bodyOf(answer).size(), static_cast<std::size_t>(kMedium));
}

TEST_F(HttpServerTest, HundredsOfSlowAndGreedyClientsAreDroppedAndOthersServedMeanwhile) {
  test::TempDir dir;
  const auto large = sparseFile(dir, "large.bin", 16 * 1024 * 1024);
  // Deadlines of 3 s (the defaults are 30 and 60): long enough that three hundred clients are
  // all connected before the first is given up, on a busy machine and under a sanitizer too.
  ReadLimits limits;
  limits.headerDeadline = 3s;
  limits.bodyGrace = 3s;
  limits.bodyBytesPerSecond = 1000;
  ServerOptions options;
  options.sendTimeout = 3s;
  options.idleThreadWait = 100ms;
  serve(
      [&](const Request& r, Response& response) {
        if (r.document == "/large") response.contentStream.reset(::open(large.c_str(), O_RDONLY | O_CLOEXEC));
        else response.contentText = "ok";
      },
      limits, options);
  const std::size_t baseDescriptors = test::openDescriptors();
  const std::size_t baseThreads = test::runningThreads();

  constexpr int kEach = 100;
  struct Trickler {
    platform::UniqueFd fd;
    std::string toSend;
    Clock::time_point connected = Clock::now();  // made just before it connects
    std::string answer;
    bool closed = false;
    Clock::duration answeredAfter{};  // since it connected
    Clock::duration closedAfter{};
  };
  std::vector<Trickler> tricklers;
  std::vector<platform::UniqueFd> greedy;
  const auto started = Clock::now();
  for (int i = 0; i < kEach; ++i) {
    // One that never finishes its head, one that never finishes its body, one that never
    // reads its answer.
    Trickler head;
    head.fd = test::connectTo(port());
    test::sendAll(head.fd.get(), "G");
    head.toSend = "ET /small HTTP/1.1\r\nHost: h\r\n\r\n";
    tricklers.push_back(std::move(head));
    Trickler body;
    body.fd = test::connectTo(port());
    test::sendAll(body.fd.get(), "POST /small HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
    body.toSend = std::string(100000, 'x');
    tricklers.push_back(std::move(body));
    greedy.push_back(connectNarrow(port()));
    test::sendAll(greedy.back().get(), "GET /large HTTP/1.1\r\n\r\n");
  }
  const std::size_t clientDescriptors = 3 * kEach;
  ASSERT_TRUE(eventually([&] { return test::openDescriptors() >= baseDescriptors + 2 * clientDescriptors; }, 30s))
      << "the server holds " << test::openDescriptors() - baseDescriptors - clientDescriptors << " connections";

  // Served while all three hundred are held.
  EXPECT_EQ(test::bodyOf(test::exchange(port(), "GET /small HTTP/1.1\r\n\r\n")), "ok");
  EXPECT_GE(server_->connectionCount(), 3u * kEach);

  // Trickle a byte to each every 100 ms, and watch for answers and closes.
  auto allDropped = [&] {
    for (const auto& t : tricklers) {
      if (!t.closed) return false;
    }
    return test::openDescriptors() <= baseDescriptors + clientDescriptors;
  };
  while (!allDropped() && Clock::now() - started < 60s) {
    for (auto& t : tricklers) {
      if (t.closed) continue;
      if (!t.toSend.empty()) {
        if (::send(t.fd.get(), t.toSend.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) t.toSend.erase(0, 1);
      }
      char buffer[1024];
      const ssize_t n = ::recv(t.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        if (t.answer.empty()) t.answeredAfter = Clock::now() - t.connected;
        t.answer.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        t.closed = true;
        t.closedAfter = Clock::now() - t.connected;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& t : tricklers) {
    ASSERT_TRUE(t.closed);
    EXPECT_EQ(t.answer.substr(0, 12), "HTTP/1.1 408");
    // Given up at its deadline of 3 s, not the default 30, with room for a slow machine or a
    // sanitizer; closed after at most 2 s more of draining.
    EXPECT_LT(t.answeredAfter, 12s);
    EXPECT_LT(t.closedAfter, 15s);
  }
  EXPECT_TRUE(allDropped()) << test::openDescriptors() - baseDescriptors - clientDescriptors << " still held";
  EXPECT_TRUE(eventually([&] { return test::runningThreads() <= baseThreads; }, 30s))
      << test::runningThreads() << " threads, " << baseThreads << " before";

  tricklers.clear();
  greedy.clear();
  EXPECT_TRUE(eventually([&] { return test::openDescriptors() <= baseDescriptors; }, 30s));
  EXPECT_EQ(test::bodyOf(test::exchange(port(), "GET /small HTTP/1.1\r\n\r\n")), "ok");
}

TEST(ConnectionCap, LeavesRoomForWhatEachRequestOpensBesidesItsSocket) {
  EXPECT_EQ(connectionCapFor(20000), 3987u);
  EXPECT_EQ(connectionCapFor(1024), 192u);
  EXPECT_EQ(connectionCapFor(64), 1u);
  EXPECT_EQ(connectionCapFor(0), 1u);

  HttpServer server([](const Request&, const Client&, Response&) {});
  rlimit nofile{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &nofile), 0);
  EXPECT_EQ(nofile.rlim_cur, nofile.rlim_max);
  EXPECT_EQ(server.connectionCap(), connectionCapFor(nofile.rlim_cur));
}

TEST_F(HttpServerTest, PastTheCapConnectionsWaitInTheQueueUntilOneEnds) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int mostInside = 0;
  bool release = false;
  ServerOptions options;
  options.maxConnections = 2;
  options.maxConnectionsPerAddress = options.maxConnections;  // every client here is 127.0.0.1
  serve(
      [&](const Request&, Response& response) {
        std::unique_lock lock(mutex);
        mostInside = std::max(mostInside, ++inside);
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return release; });
        --inside;
        response.contentText = "served";
      },
      {}, options);
  const std::size_t baseline = test::openDescriptors();

  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 5; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return test::exchange(port(), "GET / HTTP/1.1\r\n\r\n"); }));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return inside == 2; }));
  }
  // Three more are connected but not accepted: the server holds two sockets only.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::openDescriptors(), baseline + 5 + 2);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(mostInside, 2);
    release = true;
    changed.notify_all();
  }
  // None was accepted only to be closed: every one is served in turn.
  for (auto& answer : answers) EXPECT_EQ(test::bodyOf(answer.get()), "served");
  EXPECT_EQ(mostInside, 2);
}

// Clients that hold heads they never finish cannot fill the cap: the one that has waited
// longest is closed to make room, and a client that comes next is answered at once, not after
// the head's deadline. Heads being answered are never closed.
TEST_F(HttpServerTest, UnfinishedHeadsAtTheCapMakeRoomForTheNextClient) {
  ServerOptions options;
  options.maxConnections = 3;
  options.maxConnectionsPerAddress = options.maxConnections;  // every client here is 127.0.0.1
  ReadLimits limits;
  limits.headerDeadline = 10min;  // a wait for the deadline would fail the test's own bound
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  serve(
      [&, released](const Request& request, Response& response) {
        if (request.document == "/busy") {
          entered.set_value();
          released.wait();
        }
        response.contentText = "served " + request.document;
      },
      limits, options);
  auto busy = test::connectTo(port());
  test::sendAll(busy.get(), "GET /busy HTTP/1.1\r\n\r\n");
  entered.get_future().wait();

  std::vector<platform::UniqueFd> heads;
  for (int i = 0; i < 3; ++i) {
    heads.push_back(test::connectTo(port()));
    test::sendAll(heads.back().get(), "GET /never HTTP/1.1\r\nHost: h\r\n");
  }
  // Each head accepted at the cap closes the oldest one: the first two go, unanswered, and
  // the busy request stays.
  EXPECT_EQ(test::readUntilClose(heads[0].get(), 30s), "");
  EXPECT_EQ(test::bodyOf(test::exchange(port(), "GET /next HTTP/1.1\r\n\r\n")), "served /next");
  release.set_value();
  std::string extra;
  EXPECT_EQ(test::bodyOf(test::readAnswer(busy.get(), false, extra, 30s)), "served /busy");
}

TEST_F(HttpServerTest, StopEndsWaitingAtTheCap) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  ServerOptions options;
  options.maxConnections = 1;
  options.maxConnectionsPerAddress = options.maxConnections;  // every client here is 127.0.0.1
  serve(
      [&, released](const Request&, Response&) {
        entered.set_value();
        released.wait();
      },
      {}, options);
  auto busy = test::connectTo(port());
  test::sendAll(busy.get(), "GET / HTTP/1.1\r\n\r\n");
  entered.get_future().wait();
  auto queued = test::connectTo(port());
  test::sendAll(queued.get(), "GET / HTTP/1.1\r\n\r\n");

  const auto before = Clock::now();
  server_->stop(600ms);
  EXPECT_LT(Clock::now() - before, 2s);
  EXPECT_FALSE(server_->active());
  // The queued connection went with the listener, unanswered.
  std::string answer = "(reset)";
  try {
    answer = test::readUntilClose(queued.get(), 2s);
  } catch (const std::exception&) {
    answer = "(not closed)";
  }
  EXPECT_TRUE(answer.empty() || answer == "(reset)") << answer;
  release.set_value();
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }, 2s));
}

TEST_F(HttpServerTest, SixtyFourClientsAtOnceOverflowNoListenQueue) {
  serve([](const Request&, Response& response) { response.contentText = "ok"; });
  const long long overflowsBefore = test::listenOverflows();
  constexpr int kClients = 64;
  constexpr int kRounds = 20;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  std::promise<void> go;
  auto start = go.get_future().share();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, start] {
      start.wait();
      for (int round = 0; round < kRounds; ++round) {
        try {
          if (test::bodyOf(test::exchange(port(), "GET / HTTP/1.1\r\n\r\n")) == "ok") ++good;
        } catch (const std::exception&) {
        }
      }
    });
  }
  go.set_value();
  for (auto& client : clients) client.join();
  EXPECT_EQ(good, kClients * kRounds);
  // Counted for the whole machine: another program's overflow would show here too.
  EXPECT_EQ(test::listenOverflows(), overflowsBefore);
}

platform::UniqueFd connectFrom(const char* source, unsigned short port) { return test::connectTo(port, source); }

TEST_F(HttpServerTest, OneAddressCannotFillTheCap) {
  ServerOptions options;
  options.maxConnections = 8;  // a quarter of it for one address
  serve([](const Request&, Response& response) { response.contentText = "ok"; }, {}, options);
  ASSERT_EQ(server_->connectionCapPerAddress(), 2u);

  // Three hosts each hold their share with connections that never finish their head.
  std::vector<platform::UniqueFd> others;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 2; ++i) {
      others.push_back(connectFrom(source, port()));
      test::sendAll(others.back().get(), "GET / HTTP/1.1\r\n");
    }
  }
  // Each is taken and waits for the rest of its head, so that the cap closes one of these,
  // never a connection that has just come.
  ASSERT_TRUE(eventually([&] { return server_->connectionsWaitingForHead() == 6; }, 5s));
  // A fourth host is still served at once, and holds its share in turn.
  std::vector<platform::UniqueFd> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(test::connectTo(port()));
    test::sendAll(holders.back().get(), "GET / HTTP/1.1\r\n");
  }
  // The second of them fills the cap, and the oldest of the other hosts' is closed for it.
  ASSERT_TRUE(eventually([&] { return server_->connectionsWaitingForHead() == 7 && server_->connectionCount() == 8; }, 5s));
  // Once 127.0.0.4 lets one go, a third from 127.0.0.1 is turned away at once, and
  // another host is served.
  others.pop_back();
  const auto started = Clock::now();
  auto third = test::connectTo(port());
  test::sendAll(third.get(), "GET / HTTP/1.1\r\n\r\n");
  std::string refused;
  try {
    refused = test::readUntilClose(third.get(), 5s);
  } catch (const std::exception&) {
    refused = "(not closed)";
  }
  EXPECT_TRUE(refused.empty() || refused.starts_with("HTTP/1.1 503")) << refused;
  auto other = connectFrom("127.0.0.5", port());
  test::sendAll(other.get(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(test::bodyOf(test::readUntilClose(other.get(), 5s)), "ok");
  EXPECT_LT(Clock::now() - started, 2s);
  // Once one of them goes, 127.0.0.1 is served again.
  holders.pop_back();
  EXPECT_TRUE(eventually(
      [&] { return test::bodyOf(test::exchange(port(), "GET / HTTP/1.1\r\n\r\n")) == "ok"; }, 3s));
}

TEST_F(HttpServerTest, ABodyKeptJustAheadOfItsPaceEndsAtTheTotalBound) {
  ReadLimits limits;
  limits.bodyGrace = 300ms;
  limits.bodyBytesPerSecond = 100;
  limits.bodyTotal = 1500ms;
  serve([](const Request& r, Response& response) { response.contentText = std::to_string(r.bodySize); }, limits);
  // 5000 B/s, far ahead of 100 B/s, for a body that would take 20 s.
  const auto t = trickle(port(), "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", std::string(250, 'a'), 400, 50ms);
  EXPECT_EQ(t.answer.substr(0, 28), "HTTP/1.1 408 Request Timeout");
  EXPECT_GE(t.took, 1400ms);
  EXPECT_LT(t.took, 4500ms);  // the bound, then up to 2 s of draining before the close
}

// Beast bounds neither a chunk's extension nor the trailer: the connection's buffer does.
TEST_F(HttpServerTest, AChunkLineOrTrailerWithoutEndIsRefusedEarly) {
  serve([](const Request& r, Response& response) { response.contentText = std::to_string(r.bodySize); });
  struct Case {
    std::string start;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"1;", "HTTP/1.1 413"},                 // an extension without end
      {"1\r\na\r\n0\r\nX-Trailer: ", "HTTP/1.1 413"},  // a trailer without end
  };
  const std::string piece(64 * 1024, 'a');
  for (const auto& c : cases) {
    // Up to 64 MiB, stopping as soon as the server answers.
    const auto t = trickle(port(), "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start, piece, 1024, 1ms);
    EXPECT_EQ(t.answer.substr(0, 12), c.status) << c.start;
  }
  // A chunked body as it should be is still read.
  const std::string fine = test::exchange(port(), "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                  "3;name=value\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(test::bodyOf(fine), "3");
}

TEST_F(HttpServerTest, SpooledBodiesShareABoundedBudget) {
  ReadLimits limits;
  limits.bodyMemoryBytes = 64 * 1024;
  ServerOptions options;
  options.spoolBytes = 3 * 1024 * 1024;
  options.spoolBytesPerAddress = options.spoolBytes;  // the whole budget, shown from one address
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  serve(
      [&, released](const Request& r, Response& response) {
        if (r.document == "/hold") {
          entered.set_value();
          released.wait();
        }
        response.contentText = r.document + " " + std::to_string(r.bodySize) + (r.bodyFile ? " file" : "");
      },
      limits, options,
      // A plain file's body is read and dropped, never stored.
      [](const Request& head) { return head.document != "/file.txt"; });
  const std::string twoMiB(2 * 1024 * 1024, 'b');
  const auto post = [&](const std::string& path) {
    return test::exchange(port(), "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(twoMiB.size()) +
                                      "\r\n\r\n" + twoMiB);
  };

  auto held = std::async(std::launch::async, [&] { return post("/hold"); });
  entered.get_future().wait();
  // The held body takes 2 MiB of 3: another 2 MiB is refused, nothing else is.
  EXPECT_EQ(post("/second").substr(0, 12), "HTTP/1.1 503");
  EXPECT_EQ(test::bodyOf(post("/file.txt")), "/file.txt 0");
  EXPECT_EQ(test::bodyOf(test::exchange(port(), "GET /small HTTP/1.1\r\n\r\n")), "/small 0");
  release.set_value();
  EXPECT_EQ(test::bodyOf(held.get()), "/hold 2097152 file");
  // Its space came back with its end.
  EXPECT_EQ(test::bodyOf(post("/third")), "/third 2097152 file");
}

// Hundreds of connections from one host, each holding a body one byte short, once grew the
// server by 425 MiB: bodies held in memory have a budget in all and per address, past which
// they go to the spool, and past the spool's part the newcomer gets 503. Another host is
// served from what is left.
TEST_F(HttpServerTest, BodiesHeldInMemoryHaveABudgetInAllAndPerAddress) {
  ReadLimits limits;
  limits.bodyMemoryBytes = 128 * 1024;
  ServerOptions options;
  options.memoryBytes = 512 * 1024;
  options.memoryBytesPerAddress = 128 * 1024;
  options.spoolBytes = 2 * 1024 * 1024;
  options.spoolBytesPerAddress = 384 * 1024;
  serve([](const Request& r, Response& response) { response.contentText = std::to_string(r.bodySize); }, limits,
        options);
  // The server reads a body 64 KiB at a time: one byte short, the first 64 KiB are held.
  constexpr std::size_t kHeld = 64 * 1024;
  const std::string almost(2 * kHeld - 1, 'b');
  const auto holdBody = [&](const char* source) {
    auto socket = connectFrom(source, port());
    test::sendAll(socket.get(), "POST /held HTTP/1.1\r\nHost: h\r\nContent-Length: 131072\r\n\r\n" + almost);
    return socket;
  };
  const auto held = [&] { return server_->bytesHeld().memory + server_->bytesHeld().spool; };
  // Two bodies fill the address's part of memory, six more its part of the spool: all held,
  // none answered yet.
  std::vector<platform::UniqueFd> holding;
  for (std::size_t i = 0; i < 8; ++i) {
    holding.push_back(holdBody("127.0.0.2"));
    ASSERT_TRUE(eventually([&] { return held() >= (i + 1) * kHeld; }, 5s)) << i << " bodies held: " << held();
  }
  EXPECT_EQ(server_->bytesHeld().memory, 2 * kHeld);
  EXPECT_EQ(server_->bytesHeld().spool, 6 * kHeld);
  // The ninth finds no room anywhere of its address's.
  auto ninth = holdBody("127.0.0.2");
  const std::string refused = test::readUntilClose(ninth.get());
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
  // Another host still has its own parts.
  std::string extra;
  auto other = connectFrom("127.0.0.3", port());
  test::sendAll(other.get(), "POST /other HTTP/1.1\r\nHost: h\r\nContent-Length: 131072\r\n\r\n" + almost + "b");
  EXPECT_EQ(test::bodyOf(test::readAnswer(other.get(), false, extra)), "131072");
  // A body that grows needs room too: while its address holds its parts, it is refused.
  test::sendAll(holding[0].get(), "b");
  EXPECT_EQ(test::readUntilClose(holding[0].get()).substr(0, 12), "HTTP/1.1 503");
  // Space comes back as bodies end (the refused one, and two of those in the spool), and
  // then each of the others grows, in turn, to its end.
  holding.erase(holding.begin() + 2, holding.begin() + 4);
  holding.erase(holding.begin());
  ASSERT_TRUE(eventually([&] { return held() == 5 * kHeld; }, 5s)) << held();
  for (auto& socket : holding) {
    test::sendAll(socket.get(), "b");
    EXPECT_EQ(test::bodyOf(test::readAnswer(socket.get(), false, extra)), "131072");
  }
  holding.clear();
  EXPECT_TRUE(eventually([&] { return held() == 0; }, 5s)) << held();
}

// Two clients sending large bodies slowly must not leave everyone else without spool: one
// address holds at most its part, and another address is served from what is left.
TEST_F(HttpServerTest, OneAddressCannotTakeTheWholeSpool) {
  ReadLimits limits;
  limits.bodyMemoryBytes = 64 * 1024;
  ServerOptions options;
  options.spoolBytes = 5 * 1024 * 1024;
  options.spoolBytesPerAddress = 3 * 1024 * 1024;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  serve(
      [&, released](const Request& r, Response& response) {
        if (r.document == "/hold") {
          entered.set_value();
          released.wait();
        }
        response.contentText = r.document + " " + std::to_string(r.bodySize);
      },
      limits, options);
  const std::string twoMiB(2 * 1024 * 1024, 'b');
  const auto post = [&](const char* source, const std::string& path) {
    auto socket = connectFrom(source, port());
    test::sendAll(socket.get(), "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(twoMiB.size()) +
                                    "\r\n\r\n" + twoMiB);
    std::string extra;
    return test::readAnswer(socket.get(), false, extra);
  };
  auto held = std::async(std::launch::async, [&] { return post("127.0.0.1", "/hold"); });
  entered.get_future().wait();
  // 2 MiB of 127.0.0.1's 3 are held: its next body is refused, another address's is not.
  EXPECT_EQ(post("127.0.0.1", "/same").substr(0, 12), "HTTP/1.1 503");
  EXPECT_EQ(test::bodyOf(post("127.0.0.2", "/other")), "/other 2097152");
  release.set_value();
  EXPECT_EQ(test::bodyOf(held.get()), "/hold 2097152");
  EXPECT_EQ(test::bodyOf(post("127.0.0.1", "/after")), "/after 2097152");
  // A body larger than an address's part could ever be is too large, not a wait for room.
  const std::string fourMiB(4 * 1024 * 1024, 'b');
  auto socket = connectFrom("127.0.0.3", port());
  test::sendAll(socket.get(), "POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(fourMiB.size()) +
                                  "\r\n\r\n" + fourMiB);
  EXPECT_EQ(test::readUntilClose(socket.get()).substr(0, 12), "HTTP/1.1 413");
}

}  // namespace
}  // namespace pagewick::http

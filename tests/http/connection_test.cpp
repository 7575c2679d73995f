// One connection read request by request: what arrives after a request stays for the next.
#include "http/connection.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <string>

#include "support/raw_client.h"

namespace pagewick::http {
namespace {

// The server's end, non-blocking as accept gives it, and the client's.
struct Ends {
  std::unique_ptr<Connection> server;
  platform::UniqueFd client;
};

Ends connectedPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  platform::UniqueFd server(fds[0]);
  if (::fcntl(server.get(), F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("fcntl");
  return {std::make_unique<Connection>(std::move(server), nullptr, Connection::Options{}), platform::UniqueFd(fds[1])};
}

TEST(Connection, BytesAfterARequestStartTheNext) {
  auto [connection, client] = connectedPair();
  // Three requests in one write, the last one cut short by the client's close.
  test::sendAll(client.get(),
                "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
                "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
                "GET /c HTTP/1.1\r\n");
  ::shutdown(client.get(), SHUT_WR);

  ReadResult first = connection->readRequest({});
  ASSERT_EQ(first.kind, ReadResult::Kind::Request);
  EXPECT_EQ(first.request.document, "/a");
  EXPECT_EQ(first.request.query, "x=1");
  EXPECT_EQ(first.request.body, "");

  ReadResult second = connection->readRequest({});
  ASSERT_EQ(second.kind, ReadResult::Kind::Request);
  EXPECT_EQ(second.request.method, "POST");
  EXPECT_EQ(second.request.document, "/b");
  EXPECT_EQ(second.request.body, "xyz");

  ReadResult third = connection->readRequest({});
  EXPECT_EQ(third.kind, ReadResult::Kind::Rejected);
  EXPECT_EQ(third.status, 400);
}

TEST(Connection, AnUnwantedBodyIsReadAndDropped) {
  auto [connection, client] = connectedPair();
  test::sendAll(client.get(), "POST /file.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\n\r\n");
  ReadResult dropped = connection->readRequest({}, [](const Request& head) { return head.document != "/file.txt"; });
  ASSERT_EQ(dropped.kind, ReadResult::Kind::Request);
  EXPECT_EQ(dropped.request.body, "");
  EXPECT_EQ(dropped.request.bodySize, 0u);
  // The dropped body was read all the same: the next request starts after it.
  ReadResult next = connection->readRequest({});
  ASSERT_EQ(next.kind, ReadResult::Kind::Request);
  EXPECT_EQ(next.request.document, "/next");
}

TEST(Connection, TellsAClientGoneAndTakesNoBodyWithoutALength) {
  {
    auto [connection, client] = connectedPair();
    test::sendAll(client.get(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(connection->readRequest({}).kind, ReadResult::Kind::Request);
    EXPECT_FALSE(connection->hasGone());
    client.reset();
    EXPECT_TRUE(connection->hasGone());
  }
  {
    auto [connection, client] = connectedPair();
    // Neither Content-Length nor Transfer-Encoding: no body, and no wait for one.
    test::sendAll(client.get(), "POST / HTTP/1.1\r\n\r\n");
    const ReadResult read = connection->readRequest({});
    ASSERT_EQ(read.kind, ReadResult::Kind::Request);
    EXPECT_EQ(read.request.body, "");
    EXPECT_EQ(read.request.bodySize, 0u);
    EXPECT_FALSE(connection->hasGone());
  }
}

}  // namespace
}  // namespace pagewick::http

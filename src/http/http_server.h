#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "http/answered_request.h"
#include "http/client.h"
#include "http/connection_cap.h"
#include "http/listening_socket.h"
#include "http/read_limits.h"
#include "http/request_route.h"
#include "platform/diagnostics.h"

namespace pagewick::http {

struct ServerOptions {
  // Connections served at once; 0 derives it from the descriptor limit (see
  // connectionCapFor). Past it no connection is accepted until one ends: the rest wait in
  // the listen queue, where the kernel holds them without a descriptor.
  std::size_t maxConnections = 0;
  // No one client address holds more connections than this at once, so that a few hosts
  // holding connections they never finish cannot lock the others out; 0 means a quarter of
  // the cap. A connection past it is answered 503 at once and closed.
  std::size_t maxConnectionsPerAddress = 0;
  // A client that takes no byte of its answer for this long is dropped.
  std::chrono::milliseconds sendTimeout{60000};
  // Disk space that bodies spooled at once may take together (each at most
  // ReadLimits::bodyBytes); a body that would go past it is answered 503.
  std::uint64_t spoolBytes = std::uint64_t{2} << 30;
  // No one client address takes more of it at once; 0 means half, so that a few clients
  // sending large bodies slowly cannot leave the others none.
  std::uint64_t spoolBytesPerAddress = 0;
  // Memory that bodies (each at most ReadLimits::bodyMemoryBytes) and pages' answers held
  // at once may take together; past it they go to the disk spool. Hundreds of connections
  // each holding a body of a MiB once took 425 MiB.
  std::uint64_t memoryBytes = std::uint64_t{64} << 20;
  // No one client address takes more of it at once; 0 means a quarter.
  std::uint64_t memoryBytesPerAddress = 0;
  // Where a request or connection given up, or a thread that could not be started, is
  // told; unset, standard error.
  std::shared_ptr<platform::Diagnostics> diagnostics;
  // How long an idle thread waits to be called before it ends; one always stays to watch
  // the listening socket.
  std::chrono::milliseconds idleThreadWait{5000};
  // How long a connection is kept for its client's next request once an answer is out; 0
  // closes every connection after one answer. While more than half the cap is open, it is
  // kept for a fifth of that, and at the cap the one idle longest is closed at once.
  std::chrono::milliseconds keepAliveIdle{5000};
  // Requests answered on one connection before it closes.
  std::size_t requestsPerConnection = 1000;
  // Told of every answer written (see AnsweredRequest); may be unset.
  AnswerReport onAnswered;
};

// Listens on every IPv4 address of one port. Each connection is served on a thread of its
// own from accept to close: it reads a request, routes it whatever its method, writes the
// answer, and waits for the client's next request while the connection is kept (see
// runSession). Idle threads accept for themselves, so connections are served at once up to
// the cap.
class HttpServer {
 public:
  explicit HttpServer(Router router, ReadLimits limits = {}, ServerOptions options = {});
  // Every request to `handler`, its body read.
  explicit HttpServer(Handler handler, ReadLimits limits = {}, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 0.0.0.0:port, backlog SOMAXCONN; port 0 takes a free one. A port that another socket
  // listens on is refused.
  // Throws ListenError.
  void start(int port);

  // How long stop() waits for requests still running, unless told otherwise.
  static constexpr std::chrono::milliseconds kStopWait{5000};

  // Closes the listening socket, so that new clients are refused at once, and every
  // connection that is not being answered (kept ones waiting for a next request among them);
  // an answer under way is its connection's last. Waits for the connection threads, checking every
  // 250 ms, for at most `wait`, so that answers already under way reach their clients; then
  // closes what remains. A thread that outlives the wait keeps what it uses alive by itself.
  void stop(std::chrono::milliseconds wait = kStopWait);

  bool active() const noexcept;
  unsigned short port() const noexcept;
  // Connection threads still running.
  std::size_t connectionCount() const;
  // Connections accepted and blocked waiting for the rest of a request's head: the ones the
  // cap may close to make room.
  std::size_t connectionsWaitingForHead() const;
  // What bodies and answers hold now of the memory budget and of the disk spool's.
  struct BytesHeld {
    std::uint64_t memory = 0;
    std::uint64_t spool = 0;
  };
  BytesHeld bytesHeld() const noexcept;
  // The most connections served at once, in all and from one client address.
  std::size_t connectionCap() const noexcept;
  std::size_t connectionCapPerAddress() const noexcept;

 private:
  struct Shared;
  // `cap`: the connections served at once, worked out once from the options.
  HttpServer(Router router, ReadLimits limits, ServerOptions options, std::size_t cap);
  std::shared_ptr<Shared> shared_;
};

}  // namespace pagewick::http

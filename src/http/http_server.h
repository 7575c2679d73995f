#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/connection_cap.h"
#include "http/listening_socket.h"
#include "http/request.h"
#include "http/request_reader.h"
#include "http/response.h"

namespace pagewick::http {

using Handler = std::function<void(const Request&, Response&)>;

struct ServerOptions {
  // Connections served at once; 0 derives it from the descriptor limit (see
  // connectionCapFor). Past it no connection is accepted until one ends: the rest wait in
  // the listen queue, where the kernel holds them without a descriptor.
  std::size_t maxConnections = 0;
  // A client that takes nothing of the answer for this long is dropped.
  std::chrono::milliseconds sendTimeout{60000};
  // How long an idle thread waits to be called before it ends; one always stays to watch
  // the listening socket.
  std::chrono::milliseconds idleThreadWait{5000};
};

// Listens on every IPv4 address of one port. Each connection is served on a thread of its
// own from accept to close: it reads one request, calls the handler whatever its method,
// writes the answer and closes the connection. Idle threads accept for themselves, so
// connections are served at once up to the cap.
class HttpServer {
 public:
  explicit HttpServer(Handler handler, ReadLimits limits = {}, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 0.0.0.0:port, backlog SOMAXCONN; port 0 takes a free one. A port that another socket
  // listens on is refused.
  // Throws SocketError.
  void start(int port);

  // How long stop() waits for requests still running, unless told otherwise.
  static constexpr std::chrono::milliseconds kStopWait{5000};

  // Closes the listening socket and every open connection, then waits for the connection
  // threads, checking every 250 ms, for at most `wait`. A thread that outlives the wait
  // keeps what it uses alive by itself.
  void stop(std::chrono::milliseconds wait = kStopWait);

  bool active() const noexcept;
  unsigned short port() const noexcept;
  // Connection threads still running.
  std::size_t connectionCount() const;
  // The most connections served at once.
  std::size_t connectionCap() const noexcept;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pagewick::http

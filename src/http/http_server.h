#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/request.h"
#include "http/request_reader.h"
#include "http/response.h"

namespace pagewick::http {

// Raised when the server cannot listen; the text is what the user is shown.
struct SocketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Handler = std::function<void(const Request&, Response&)>;

// Listens on every IPv4 address of one port. One listener thread accepts; each accepted
// connection gets a thread of its own that reads one request, calls the handler for GET,
// POST and HEAD, writes the answer and closes the connection.
class HttpServer {
 public:
  explicit HttpServer(Handler handler, ReadLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 0.0.0.0:port, backlog 15; port 0 takes a free one. A port that another socket
  // listens on is refused.
  // Throws SocketError.
  void start(int port);

  // Closes the listening socket and every open connection, then waits for the connection
  // threads, checking every 250 ms, for at most `wait`. A thread that outlives the wait
  // keeps what it uses alive by itself.
  void stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

  bool active() const noexcept;
  unsigned short port() const noexcept;
  // Connection threads still running.
  std::size_t connectionCount() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pagewick::http

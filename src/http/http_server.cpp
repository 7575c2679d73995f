#include "http/http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "http/response_writer.h"
#include "platform/detached_thread.h"
#include "platform/unique_fd.h"

namespace pagewick::http {
namespace {

constexpr std::size_t kMaxWaitingThreads = 32;
constexpr std::size_t kDescriptorsPerConnection = 5;
constexpr std::size_t kDescriptorsForTheProgram = 64;
// A request needs little stack: buffers and PHP's output live on the heap. Sanitizers
// need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kConnectionStackBytes = 4 * 1024 * 1024;
#else
constexpr std::size_t kConnectionStackBytes = 512 * 1024;
#endif

SocketError socketError(int error) {
  if (error == EADDRINUSE) return SocketError("Could not bind socket. Address and port are already in use.");
  return SocketError("Socket Error # " + std::to_string(error) + "\r\n" + std::strerror(error));
}

// Lets the peer read the whole answer before the socket goes. Closing with unread input
// (a refused body, a request cut short) would reset the connection and could discard the
// end of the answer, so what still comes is read and dropped, for at most two seconds.
// When the request was read whole and nothing more waits, the socket closes at once.
void closeGracefully(int socket, bool requestReadWhole) {
  ::shutdown(socket, SHUT_WR);
  char sink[16384];
  if (requestReadWhole && ::recv(socket, sink, 1, MSG_DONTWAIT | MSG_PEEK) < 0 &&
      (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{socket, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    if (::recv(socket, sink, sizeof sink, 0) <= 0) break;
  }
}

timeval toTimeval(std::chrono::milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(duration.count() % 1000 * 1000);
  return tv;
}

}  // namespace

std::size_t raiseDescriptorLimit() {
  static const std::size_t limit = [] {
    rlimit nofile{};
    if (::getrlimit(RLIMIT_NOFILE, &nofile) != 0) return std::size_t{1024};
    if (nofile.rlim_cur < nofile.rlim_max) {
      rlimit raised = nofile;
      raised.rlim_cur = nofile.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) nofile = raised;
    }
    return nofile.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(nofile.rlim_cur);
  }();
  return limit;
}

std::size_t connectionCapFor(std::size_t descriptorLimit) noexcept {
  if (descriptorLimit <= kDescriptorsForTheProgram + kDescriptorsPerConnection) return 1;
  return (descriptorLimit - kDescriptorsForTheProgram) / kDescriptorsPerConnection;
}

// Everything a connection thread touches. Each thread holds a reference, so a thread that
// outlives stop() (a handler still running) never reaches freed memory.
struct HttpServer::Shared {
  Handler handler;
  ReadLimits limits;
  ServerOptions options;
  std::size_t cap = 1;

  mutable std::mutex mutex;
  std::condition_variable connectionsChanged;
  std::unordered_set<int> openSockets;
  std::size_t threads = 0;  // connection threads, serving or waiting for their next one
  bool stopping = false;

  // A connection thread that has closed its connection may wait a little for the next one
  // instead of ending, so that a busy server does not start a thread for every connection.
  // Each connection still has a thread of its own from accept to close.
  std::deque<platform::UniqueFd> handedOver;
  std::size_t waitingThreads = 0;
  std::condition_variable connectionHandedOver;

  platform::UniqueFd listener;
  std::thread listenerThread;
  unsigned short boundPort = 0;

  void serve(int socket);
  void connectionThread(platform::UniqueFd socket);
  void acceptLoop(const std::shared_ptr<Shared>& self);
};

void HttpServer::Shared::serve(int fd) {
  try {
    ReadResult read = readRequest(fd, limits);
    if (read.kind == ReadResult::Kind::Request) {
      Response response;
      try {
        handler(read.request, response);
      } catch (...) {
        response = Response{};
        response.status = 500;
      }
      writeResponse(fd, response, read.request.command == "HEAD");
    } else if (read.kind == ReadResult::Kind::Rejected) {
      Response response;
      response.status = read.status;
      response.contentText = std::string(reasonPhrase(read.status));
      writeResponse(fd, response, false);
    }
    closeGracefully(fd, read.kind == ReadResult::Kind::Request);
  } catch (...) {
    // Out of memory: the connection just closes.
  }
}

void HttpServer::Shared::connectionThread(platform::UniqueFd socket) {
  std::unique_lock lock(mutex);
  while (true) {
    lock.unlock();
    serve(socket.get());
    lock.lock();
    openSockets.erase(socket.get());
    socket.reset();
    connectionsChanged.notify_all();

    if (stopping || waitingThreads >= kMaxWaitingThreads) break;
    ++waitingThreads;
    connectionHandedOver.wait_for(lock, options.idleThreadWait, [this] { return stopping || !handedOver.empty(); });
    --waitingThreads;
    if (stopping || handedOver.empty()) break;
    socket = std::move(handedOver.front());
    handedOver.pop_front();
  }
  --threads;
  connectionsChanged.notify_all();
}

void HttpServer::Shared::acceptLoop(const std::shared_ptr<Shared>& self) {
  while (true) {
    {
      // At the cap, new connections wait in the listen queue until one ends.
      std::unique_lock lock(mutex);
      connectionsChanged.wait(lock, [this] { return stopping || openSockets.size() < cap; });
      if (stopping) return;
    }
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      std::unique_lock lock(mutex);
      if (stopping) return;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory: give running connections a moment to finish.
        connectionsChanged.wait_for(lock, std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    platform::UniqueFd socket(fd);
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      openSockets.insert(fd);
      // Every waiting thread takes one connection; only when all have one does a new
      // thread start.
      if (waitingThreads > handedOver.size()) {
        handedOver.push_back(std::move(socket));
        connectionHandedOver.notify_one();
        continue;
      }
      ++threads;
    }
    try {
      platform::startDetachedThread(
          [self, s = std::make_shared<platform::UniqueFd>(std::move(socket))] { self->connectionThread(std::move(*s)); },
          kConnectionStackBytes);
    } catch (...) {
      std::lock_guard lock(mutex);
      openSockets.erase(fd);
      --threads;
      // The socket went with the work that never started, and is closed with it.
    }
  }
}

HttpServer::HttpServer(Handler handler, ReadLimits limits, ServerOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->limits = limits;
  shared_->options = options;
  shared_->cap = options.maxConnections > 0 ? options.maxConnections : connectionCapFor(raiseDescriptorLimit());
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(int port) {
  if (active()) throw SocketError("The server is already listening.");
  if (port < 0 || port > 65535) throw socketError(EINVAL);
  // A client that goes away while its answer is sent must not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) throw socketError(errno);
  // On Linux, SO_REUSEADDR only lets a port be bound again while old connections of it wait
  // in TIME_WAIT (a restart right after serving); a port that another socket listens on
  // stays refused, as without the option elsewhere.
  const int reuse = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // Accepted sockets inherit the send time-out: a send or sendfile to a client that takes
  // nothing for that long fails with EAGAIN and the connection is dropped.
  const timeval sendTimeout = toTimeval(shared_->options.sendTimeout);
  ::setsockopt(listener.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw socketError(errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) throw socketError(errno);
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);

  auto& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.stopping = false;
  s.boundPort = ntohs(address.sin_port);
  s.listener = std::move(listener);
  s.listenerThread = std::thread([shared = shared_] { shared->acceptLoop(shared); });
}

void HttpServer::stop(std::chrono::milliseconds wait) {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (!s.listenerThread.joinable()) return;
  s.stopping = true;
  // shutdown wakes a blocked accept or read; the descriptors are closed by their owners.
  ::shutdown(s.listener.get(), SHUT_RDWR);
  for (const int fd : s.openSockets) ::shutdown(fd, SHUT_RDWR);
  for (const auto& socket : s.handedOver) s.openSockets.erase(socket.get());
  s.handedOver.clear();
  s.connectionHandedOver.notify_all();
  s.connectionsChanged.notify_all();
  lock.unlock();
  s.listenerThread.join();
  lock.lock();
  s.listener.reset();
  s.boundPort = 0;

  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (s.threads > 0 && std::chrono::steady_clock::now() < deadline) {
    const auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(250),
                                                                     deadline - std::chrono::steady_clock::now());
    s.connectionsChanged.wait_for(lock, step);
  }
}

bool HttpServer::active() const noexcept {
  std::lock_guard lock(shared_->mutex);
  return shared_->listenerThread.joinable();
}

unsigned short HttpServer::port() const noexcept {
  std::lock_guard lock(shared_->mutex);
  return shared_->boundPort;
}

std::size_t HttpServer::connectionCap() const noexcept { return shared_->cap; }

std::size_t HttpServer::connectionCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

}  // namespace pagewick::http

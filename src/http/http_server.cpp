#include "http/http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <vector>

#include "http/graceful_close.h"
#include "http/listening_socket.h"
#include "http/response_writer.h"
#include "platform/detached_thread.h"
#include "platform/unique_fd.h"

namespace pagewick::http {
namespace {

// Threads kept waiting in accept after a burst; more than this end after their connection.
constexpr std::size_t kMaxWaitingThreads = 32;
// A request needs little stack: buffers and PHP's output live on the heap. Sanitizers
// need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kConnectionStackBytes = 4 * 1024 * 1024;
#else
constexpr std::size_t kConnectionStackBytes = 512 * 1024;
#endif

}  // namespace

// Everything a connection thread touches. Each thread holds a reference, so a thread that
// outlives stop() (a handler still running) never reaches freed memory.
//
// There is no listener thread: connection threads accept for themselves. An idle thread
// waits in accept() (the kernel wakes one waiter per connection) and serves what it
// accepted from accept to close; before serving, the last thread waiting in accept starts
// another, so that someone is always accepting while fewer than `cap` connections are
// served. A thread that finished its connection goes back to accept; it ends when it waits
// longer than `idleThreadWait` for one while others wait too, or when enough others wait.
// This takes the hand-over from a listener to a waiting thread (a wake-up and a switch per
// connection) out of every request.
struct HttpServer::Shared {
  Handler handler;
  ReadLimits limits;
  ServerOptions options;
  std::size_t cap = 1;

  mutable std::mutex mutex;
  std::condition_variable connectionsChanged;
  std::vector<int> openSockets;  // a vector: no allocation per connection once it has grown
  std::size_t threads = 0;    // connection threads, serving or accepting
  std::size_t accepting = 0;  // of those, the ones waiting in accept or about to
  bool stopping = false;

  // Shared by the threads waiting in accept on it; closed when the last of them lets go,
  // so that its number is never reused under a thread still in accept.
  std::shared_ptr<platform::UniqueFd> listener;
  unsigned short boundPort = 0;

  void serve(int socket, const sockaddr_in& peer);
  // Counts one more accepting thread and starts it; false when no thread can be started.
  // Called with `mutex` held, which it releases while the thread is created.
  bool startThread(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock);
  void connectionThread(const std::shared_ptr<Shared>& self);
};

void HttpServer::Shared::serve(int fd, const sockaddr_in& peer) {
  try {
    ReadResult read = readRequest(fd, limits, &peer);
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
    drainBeforeClose(fd, read.kind == ReadResult::Kind::Request);
  } catch (...) {
    // Out of memory: the connection just closes.
  }
}

bool HttpServer::Shared::startThread(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock) {
  ++threads;
  ++accepting;
  lock.unlock();
  bool started = true;
  try {
    platform::startDetachedThread([self] { self->connectionThread(self); }, kConnectionStackBytes);
  } catch (...) {
    started = false;
  }
  lock.lock();
  if (!started) {
    --threads;
    --accepting;
    connectionsChanged.notify_all();
  }
  return started;
}

void HttpServer::Shared::connectionThread(const std::shared_ptr<Shared>& self) {
  std::unique_lock lock(mutex);
  // Counted as accepting by whoever started this thread.
  while (true) {
    std::shared_ptr<platform::UniqueFd> listening = listener;
    if (stopping || !listening) break;
    lock.unlock();
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    // The listener's receive time-out bounds the wait (EAGAIN).
    platform::UniqueFd socket(
        ::accept4(listening->get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
    const int error = errno;
    listening.reset();
    lock.lock();
    if (!socket) {
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        if (accepting > 1) break;  // idle while others wait too
        continue;
      }
      if (!stopping && (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)) {
        // Out of descriptors or memory: give running connections a moment to finish.
        connectionsChanged.wait_for(lock, std::chrono::milliseconds(50));
        continue;
      }
      break;  // the listener was shut down
    }
    if (stopping) break;  // accepted as stop() began: closed unanswered with the listener's queue

    --accepting;
    openSockets.push_back(socket.get());
    // Should no thread start, the next connections wait in the queue until one is done.
    if (accepting == 0 && threads < cap) startThread(self, lock);
    lock.unlock();
    serve(socket.get(), peer);
    lock.lock();
    std::erase(openSockets, socket.get());
    socket.reset();
    connectionsChanged.notify_all();
    if (accepting >= kMaxWaitingThreads) {
      --threads;
      connectionsChanged.notify_all();
      return;
    }
    ++accepting;
  }
  --accepting;
  --threads;
  connectionsChanged.notify_all();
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
  // A client that goes away while its answer is sent must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  auto listener = std::make_shared<platform::UniqueFd>(
      openListeningSocket(port, shared_->options.sendTimeout, shared_->options.idleThreadWait));
  const int fd = listener->get();

  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.stopping = false;
  s.boundPort = boundPort(fd);
  s.listener = std::move(listener);
  if (!s.startThread(shared_, lock)) {
    ::shutdown(fd, SHUT_RDWR);
    s.listener.reset();
    s.boundPort = 0;
    throw socketError(EAGAIN);
  }
}

void HttpServer::stop(std::chrono::milliseconds wait) {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (!s.listener) return;
  s.stopping = true;
  // shutdown wakes every thread blocked in accept or in a read, and resets the connections
  // still waiting in the listen queue; the descriptors are closed by their owners.
  ::shutdown(s.listener->get(), SHUT_RDWR);
  for (const int fd : s.openSockets) ::shutdown(fd, SHUT_RDWR);
  s.listener.reset();
  s.boundPort = 0;
  s.connectionsChanged.notify_all();

  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (s.threads > 0 && std::chrono::steady_clock::now() < deadline) {
    const auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(250),
                                                                     deadline - std::chrono::steady_clock::now());
    s.connectionsChanged.wait_for(lock, step);
  }
}

bool HttpServer::active() const noexcept {
  std::lock_guard lock(shared_->mutex);
  return shared_->listener != nullptr;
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

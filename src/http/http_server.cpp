#include "http/http_server.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "http/address_admission.h"
#include "http/connection.h"
#include "http/listening_socket.h"
#include "http/session.h"
#include "platform/detached_thread.h"
#include "platform/spool_budget.h"
#include "platform/unique_fd.h"

namespace pagewick::http {
namespace {

// A request needs little stack: buffers and PHP's output live on the heap. Sanitizers
// need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kConnectionStackBytes = 4 * 1024 * 1024;
#else
constexpr std::size_t kConnectionStackBytes = 512 * 1024;
#endif

// Threads waiting for the next connection while none is queued; the others park.
constexpr std::size_t kWatchers = 2;

// The listening socket and the epoll sets its watchers wait in, one each.
struct Listener {
  platform::UniqueFd socket;
  std::array<platform::UniqueFd, kWatchers> watchSets;
};

}  // namespace

// Everything a connection thread touches. Each thread holds a reference, so a thread that
// outlives stop() (a handler still running) never reaches freed memory.
//
// There is no listener thread: connection threads accept for themselves, and each serves
// what it accepted from accept to close. The listening socket does not block, and the
// kernel hands a connection over only once its first bytes have arrived (TCP_DEFER_ACCEPT),
// so a thread that accepts one can read its request at once.
//
// A thread that has no connection first tries to accept one; under load one is waiting and
// the thread never sleeps. When none is waiting, up to two threads (the watchers) wait for
// the next one, each in an epoll set of its own that holds the listening socket
// exclusively, and the others park on a condition variable. A connection wakes one watcher
// only: waking every idle thread, or a different one each time as threads blocked in
// accept() are, costs a switch per connection for nothing. Before a thread serves what it
// accepted, it makes sure someone goes on accepting: a watcher still waiting, a parked
// thread it calls, or a new thread while fewer than `cap` exist. With two watchers, a
// watcher that takes a connection leaves the other waiting, so one connection at a time
// wakes one thread and calls none. A thread that waited `idleThreadWait` without being
// woken or called, and still finds no connection, ends while another thread watches.
struct HttpServer::Shared {
  Router router;
  ReadLimits limits;
  ServerOptions options;
  std::size_t cap = 1;
  KeepAliveBounds keepAlive;
  platform::SpoolBudget spoolBudget;
  platform::SpoolBudget memoryBudget;

  Shared(const ServerOptions& given, std::size_t capPerAddress)
      : spoolBudget(given.spoolBytes),
        memoryBudget(given.memoryBytes),
        admission(capPerAddress, given.spoolBytesPerAddress > 0 ? given.spoolBytesPerAddress : given.spoolBytes / 2,
                  given.memoryBytesPerAddress > 0 ? given.memoryBytesPerAddress : given.memoryBytes / 4) {}

  mutable std::mutex mutex;
  std::condition_variable connectionsChanged;
  std::condition_variable parkedCall;
  // The connections being served; each is removed by its thread before it goes. A vector:
  // no allocation per connection once it has grown.
  std::vector<Connection*> open;
  AddressAdmission admission;
  // Set when the cap was reached and no connection was waiting for its head to be closed:
  // the next one to wait gives itself up. Cleared once a thread is free to accept again.
  std::atomic<bool> roomWanted{false};
  std::size_t threads = 0;  // connection threads: serving, about to accept, watching or parked
  std::size_t parked = 0;   // of those, the ones waiting on parkedCall
  std::size_t calls = 0;    // parked threads called and not awake yet
  std::array<bool, kWatchers> watchSetTaken{};  // by a watcher waiting in it
  bool stopping = false;
  // `stopping`, read by connections without the lock: set before stop() looks for
  // connections that are not answering (see Connection::answering).
  std::atomic<bool> connectionsEnding{false};
  // open.size(), read by kept connections without the lock to choose their idle wait.
  std::atomic<std::size_t> openCount{0};

  // Shared by the threads accepting or watching on it; closed when the last of them lets go,
  // so that no number is reused under a thread still in accept or epoll_wait.
  std::shared_ptr<const Listener> listener;
  unsigned short boundPort = 0;

  void report(std::string_view text) const {
    options.diagnostics->report(platform::Severity::Fault, platform::Source::Server, text);
  }
  bool someoneWatches() const {
    return std::find(watchSetTaken.begin(), watchSetTaken.end(), true) != watchSetTaken.end();
  }
  // Counts one more thread and starts it; false when no thread can be started.
  // Called with `mutex` held, which it releases while the thread is created.
  bool startThread(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock);
  void connectionThread(const std::shared_ptr<Shared>& self);
  // Admits a connection this thread accepted, serves it and lets it go. Called with `mutex`
  // held, which it releases while the connection is served.
  void serveAccepted(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock, platform::UniqueFd socket,
                     const sockaddr_in& peer);
  enum class Waited { Woken, Idle, Stop };
  // Called with `mutex` held when no connection was waiting: watches the listener or parks,
  // for at most `idleThreadWait`.
  Waited waitForConnection(std::unique_lock<std::mutex>& lock, std::shared_ptr<const Listener> listening);
  // Called with `mutex` held, once a connection is accepted and before it is served. False
  // when nobody will accept the next connection: every thread the cap allows is taken.
  bool keepSomeoneAccepting(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock);
  // At the cap, the connection that has waited longest for its head is closed, so that its
  // thread comes back to accept: a few clients holding heads they never finish must not keep
  // every other client waiting for the head's deadline. Called with `mutex` held.
  void makeRoom(const Connection& accepted);
};

bool HttpServer::Shared::startThread(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock) {
  ++threads;
  lock.unlock();
  bool started = true;
  try {
    platform::startDetachedThread([self] { self->connectionThread(self); }, kConnectionStackBytes);
  } catch (const std::system_error& e) {
    report(std::string("no thread for connections could be started: ") + e.what());
    started = false;
  }
  lock.lock();
  if (!started) {
    --threads;
    connectionsChanged.notify_all();
  }
  return started;
}

HttpServer::Shared::Waited HttpServer::Shared::waitForConnection(std::unique_lock<std::mutex>& lock,
                                                                 std::shared_ptr<const Listener> listening) {
  if (stopping) return Waited::Stop;
  const auto free = std::find(watchSetTaken.begin(), watchSetTaken.end(), false);
  if (free != watchSetTaken.end()) {
    *free = true;
    const int set = listening->watchSets[static_cast<std::size_t>(free - watchSetTaken.begin())].get();
    lock.unlock();
    // stop() shuts the listener down, which wakes every watcher.
    epoll_event event{};
    const int woken = ::epoll_wait(set, &event, 1, static_cast<int>(options.idleThreadWait.count()));
    listening.reset();
    lock.lock();
    *free = false;
    return woken == 0 ? Waited::Idle : Waited::Woken;
  }
  listening.reset();
  ++parked;
  const bool called = parkedCall.wait_for(lock, options.idleThreadWait, [this] { return stopping || calls > 0; });
  --parked;
  if (stopping) return Waited::Stop;
  if (!called) return Waited::Idle;
  --calls;
  return Waited::Woken;
}

bool HttpServer::Shared::keepSomeoneAccepting(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock) {
  if (someoneWatches() || calls > 0) return true;  // a watcher, or a called thread on its way
  if (parked > 0) {
    ++calls;
    parkedCall.notify_one();
    return true;
  }
  // Should none start, the next connections wait in the queue until a thread is done.
  return threads < cap && startThread(self, lock);
}

void HttpServer::Shared::makeRoom(const Connection& accepted) {
  std::vector<Connection*> waiting;
  for (Connection* connection : open)
    if (connection != &accepted && connection->waitingForHead()) waiting.push_back(connection);
  std::sort(waiting.begin(), waiting.end(),
            [](const Connection* a, const Connection* b) { return a->opened() < b->opened(); });
  // The oldest that still waits: one may have just received the rest of its head.
  for (Connection* connection : waiting)
    if (connection->closeWhileWaitingForHead()) return;
  roomWanted = true;
}

void HttpServer::Shared::serveAccepted(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock,
                                       platform::UniqueFd socket, const sockaddr_in& peer) {
  const in_addr_t address = peer.sin_addr.s_addr;
  std::optional<Connection> connection;
  AddressAdmission::Parts* parts = nullptr;
  try {
    parts = admission.admit(address);
    connection.emplace(std::move(socket), &peer,
                       Connection::Options{options.sendTimeout, &spoolBudget, parts ? &parts->spool : nullptr,
                                           &memoryBudget, parts ? &parts->memory : nullptr, options.diagnostics.get(),
                                           &roomWanted, &connectionsEnding});
    if (parts == nullptr) {
      // Answered without waiting: a host that floods the server must not hold threads with
      // its refusals either.
      lock.unlock();
      connection->refuseAtOnce(
          503, "Service Unavailable: this address holds as many connections as it may; try again when one ends.");
      connection.reset();
      lock.lock();
      return;
    }
    open.push_back(&*connection);
    openCount = open.size();
  } catch (const std::bad_alloc&) {
    report("a connection was closed unanswered: out of memory");
    connection.reset();
    if (parts != nullptr) admission.release(address);
    return;
  }
  // A thread just started, or one between two accepts, counts too: only when the connections
  // themselves fill the cap is one closed.
  if (!keepSomeoneAccepting(self, lock) && open.size() >= cap) makeRoom(*connection);
  lock.unlock();
  runSession(*connection, router, limits, keepAlive, *options.diagnostics, options.onAnswered);
  lock.lock();
  std::erase(open, &*connection);
  openCount = open.size();
  connection.reset();
  admission.release(address);
  roomWanted = false;  // this thread accepts next
  connectionsChanged.notify_all();
}

void HttpServer::Shared::connectionThread(const std::shared_ptr<Shared>& self) {
  std::unique_lock lock(mutex);
  bool idle = false;  // the last wait ended with neither a connection nor a call
  while (!stopping) {
    std::shared_ptr<const Listener> listening = listener;
    if (!listening) break;
    lock.unlock();
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    platform::UniqueFd socket(
        ::accept4(listening->socket.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK));
    const int error = errno;
    lock.lock();
    if (!socket) {
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // A whole wait without work and still none: one thread fewer, unless none would watch.
        // Trying accept once more after the wait keeps a connection that came as it timed out.
        if (idle && someoneWatches()) break;
        const Waited waited = waitForConnection(lock, std::move(listening));
        if (waited == Waited::Stop) break;
        idle = waited == Waited::Idle;
        continue;
      }
      if (error == EINTR || error == ECONNABORTED) continue;
      // Out of descriptors or memory, a network error that accept(2) says to retry, or the
      // listener shut down by stop(): wait a moment, or until stop() has begun.
      connectionsChanged.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping; });
      continue;
    }
    if (stopping) break;  // accepted as stop() began: closed unanswered with the listener's queue
    listening.reset();
    idle = false;
    serveAccepted(self, lock, std::move(socket), peer);
  }
  --threads;
  connectionsChanged.notify_all();
}

namespace {

std::size_t capFor(const ServerOptions& options) {
  return options.maxConnections > 0 ? options.maxConnections : connectionCapFor(raiseDescriptorLimit());
}

}  // namespace

HttpServer::HttpServer(Router router, ReadLimits limits, ServerOptions options)
    : HttpServer(std::move(router), limits, options, capFor(options)) {}

HttpServer::HttpServer(Router router, ReadLimits limits, ServerOptions options, std::size_t cap)
    : shared_(std::make_shared<Shared>(
          options,
          options.maxConnectionsPerAddress > 0 ? options.maxConnectionsPerAddress : std::max<std::size_t>(1, cap / 4))) {
  shared_->router = std::move(router);
  shared_->limits = limits;
  shared_->options = options;
  if (!shared_->options.diagnostics) shared_->options.diagnostics = platform::standardErrorDiagnostics();
  // Waits are given to epoll_wait in milliseconds, as an int; none may spin.
  shared_->options.idleThreadWait = std::clamp(options.idleThreadWait, std::chrono::milliseconds(1),
                                               std::chrono::milliseconds(std::numeric_limits<int>::max()));
  shared_->cap = cap;
  shared_->keepAlive.requestsPerConnection = std::max<std::size_t>(1, options.requestsPerConnection);
  if (options.keepAliveIdle.count() > 0) {
    Shared* s = shared_.get();  // the bounds live in it
    shared_->keepAlive.idleWait = [s] {
      return 2 * s->openCount.load(std::memory_order_relaxed) > s->cap ? s->options.keepAliveIdle / 5
                                                                       : s->options.keepAliveIdle;
    };
  }
}

HttpServer::HttpServer(Handler handler, ReadLimits limits, ServerOptions options)
    : HttpServer(routeAllTo(std::move(handler)), limits, options) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(int port) {
  if (active()) throw ListenError("The server is already listening.");
  // A client that goes away while its answer is sent must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  auto listener = std::make_shared<Listener>();
  listener->socket = openListeningSocket(port);
  const int fd = listener->socket.get();
  for (auto& set : listener->watchSets) set = exclusiveWaitSet(fd);

  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.stopping = false;
  s.connectionsEnding = false;
  s.boundPort = boundPort(fd);
  s.listener = std::move(listener);
  // Threads that outlived the last stop() come back to accept once their handler returns;
  // they count against the cap.
  if (s.threads < s.cap && !s.startThread(shared_, lock)) {
    ::shutdown(fd, SHUT_RDWR);
    s.listener.reset();
    s.boundPort = 0;
    throw listenError(EAGAIN);
  }
}

void HttpServer::stop(std::chrono::milliseconds wait) {
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (!s.listener) return;
  s.stopping = true;
  s.connectionsEnding = true;
  // Shutting the listener down wakes the threads watching it and resets the connections
  // waiting in the listen queue: a new client learns at once that nobody serves. A
  // connection still reading its request has nothing to lose and is shut down too, which
  // wakes its thread. One whose request is being answered keeps its socket, so that the
  // answer of a page already running (a form being saved) still reaches its browser.
  // Descriptors are closed by their owners.
  ::shutdown(s.listener->socket.get(), SHUT_RDWR);
  for (const Connection* connection : s.open)
    if (!connection->answering()) ::shutdown(connection->descriptor(), SHUT_RDWR);
  s.listener.reset();
  s.boundPort = 0;
  s.connectionsChanged.notify_all();
  s.parkedCall.notify_all();

  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (s.threads > 0 && std::chrono::steady_clock::now() < deadline) {
    const auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(250),
                                                                     deadline - std::chrono::steady_clock::now());
    s.connectionsChanged.wait_for(lock, step);
  }
  // Answers that outlived the wait are given up: their clients learn it now.
  for (const Connection* connection : s.open) ::shutdown(connection->descriptor(), SHUT_RDWR);
}

bool HttpServer::active() const noexcept {
  std::lock_guard lock(shared_->mutex);
  return shared_->listener != nullptr;
}

unsigned short HttpServer::port() const noexcept {
  std::lock_guard lock(shared_->mutex);
  return shared_->boundPort;
}

HttpServer::BytesHeld HttpServer::bytesHeld() const noexcept {
  return {shared_->memoryBudget.inUse(), shared_->spoolBudget.inUse()};
}

std::size_t HttpServer::connectionCap() const noexcept { return shared_->cap; }

std::size_t HttpServer::connectionCapPerAddress() const noexcept { return shared_->admission.connectionsPerAddress(); }

std::size_t HttpServer::connectionCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

std::size_t HttpServer::connectionsWaitingForHead() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<std::size_t>(std::count_if(shared_->open.begin(), shared_->open.end(),
                                                [](const Connection* connection) { return connection->waitingForHead(); }));
}

}  // namespace pagewick::http

#include "php/php_worker_pool.h"

#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "platform/child_process.h"
#include "platform/process_table.h"
#include "platform/whole_file.h"
#include "platform/unix_socket.h"
#include "fastcgi/fastcgi_client.h"
#include "text/line_splitter.h"
#include "php/dispatcher_lock.h"
#include "php/serving_child.h"
#include "php/php_cgi_manager.h"
#include "php/php_config_watch.h"
#include "php/php_error_reader.h"
#include "php/xdebug_setup.h"

namespace pagewick::php {
namespace {

using Clock = PoolClock;
using State = ManagerState;
// The folders a pool keeps beside its sockets: scan folders without Xdebug ("ini-N"), the
// settings that fix the dispatcher, and compiled scripts (where earlier versions kept them).
bool isPoolsOwnFolder(const std::string& name) {
  return name.starts_with("ini-") || name == "dispatcher-ini" || name == "opcache";
}

// A manager whose socket refuses connections is replaced this many times in one request.
constexpr int kConnectAttempts = 3;

// The options that choose php.ini, then the settings Pagewick needs. php-cgi looks in its
// working folder first, so it always runs in the private folder, where no php.ini ever is;
// a php.ini beside the program wins, so that a PHP folder of the user's own brings its
// settings; otherwise php-cgi falls back to the system's.
std::vector<std::string> iniArguments(const std::filesystem::path& program) {
  std::error_code ec;
  const auto ini = program.parent_path() / "php.ini";
  if (std::filesystem::is_regular_file(ini, ec)) return {"-c", ini.string()};
  return {};
}

// `prependFile` is the dispatcher, `configuredPrepend` what PHP's configuration names as its
// auto_prepend_file, which the dispatcher runs in turn.
// `revalidateEachRequest`: opcache looks at every included file's time on every request;
// otherwise every 2 s, the runner telling workers of edits below the document root between
// (see Options::editsTold).
std::vector<std::string> phpArguments(const std::filesystem::path& program, const std::filesystem::path& prependFile,
                                      const std::string& configuredPrepend, bool revalidateEachRequest) {
  std::vector<std::string> arguments = iniArguments(program);
  // The dispatcher runs before the page rather than in its place: the page is PHP's own
  // script, as under any FastCGI server.
  if (!prependFile.empty()) {
    arguments.emplace_back("-d");
    arguments.emplace_back("auto_prepend_file=" + prependFile.string());
    if (!configuredPrepend.empty()) {
      arguments.emplace_back("-d");
      arguments.emplace_back("pagewick.prepend_file=" + configuredPrepend);
    }
  }
  // Workers live long: an edited page or included file must still show at the very next
  // request. Looking at every file's time on every request does it by itself, at the cost of
  // a stat per included file per request (over a thousand for MediaWiki); where edits are
  // told, only files outside the document root wait for the next look.
  arguments.insert(arguments.end(), {"-d", "opcache.validate_timestamps=1", "-d",
                                     revalidateEachRequest ? "opcache.revalidate_freq=0" : "opcache.revalidate_freq=2"});
  // A folder or a link pointed elsewhere (a release switched by its link) must lead each
  // request to the files there: each child's cache of resolved paths forgets an entry soon
  // (where edits are told, a request just after such a change clears it at once, and its
  // dispatcher drops every compiled script, which opcache also keeps by the path as asked).
  arguments.insert(arguments.end(),
                   {"-d", "realpath_cache_ttl=" + std::to_string(PhpWorkerPool::kResolvedPathsKept.count())});
  return arguments;
}

// Socket folders of a Pagewick that was killed outright: its workers ended with it, and
// nothing removed their folder. One is known by its sockets, every one of which refuses a
// connection, beside which it may hold folders of its own (isPoolsOwnFolder); a
// folder still being set up holds no socket yet and is left alone, as is one that is not
// this user's own folder.
void removeAbandonedSocketFolders(const std::filesystem::path& ours) {
  std::error_code ec;
  const std::string prefix = ours.filename().string().substr(0, ours.filename().string().rfind('-') + 1);
  for (const auto& entry : std::filesystem::directory_iterator(ours.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.path() == ours || !name.starts_with(prefix)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    int sockets = 0;
    bool abandoned = true;
    std::error_code inner;
    for (const auto& file : std::filesystem::directory_iterator(entry.path(), inner)) {
      if (file.is_directory(inner) && isPoolsOwnFolder(file.path().filename().string())) continue;
      if (!file.is_socket(inner)) {
        abandoned = false;
        break;
      }
      ++sockets;
      try {
        platform::connectToUnixSocket(file.path().string());
        abandoned = false;  // someone serves there
        break;
      } catch (const platform::SocketError& e) {
        if (e.error != ECONNREFUSED && e.error != ENOENT) abandoned = false;
      }
    }
    if (abandoned && sockets > 0 && !inner) std::filesystem::remove_all(entry.path(), inner);
  }
}

void drainEventFd(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

}  // namespace

namespace {

// The turns as the options set them. Another host takes at most a quarter of the workers, as
// it takes at most a quarter of the connections, and a quarter of the turns; other hosts
// together leave this machine as many workers as its quick pages take at once.
AdmissionLimits admissionLimitsFor(const PhpWorkerPool::Options& options) {
  const int quick = options.quickPagesAtOnce > 0
                        ? options.quickPagesAtOnce
                        : 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 1;
  const int workers = options.maxWorkers > 0 ? options.maxWorkers : workerBoundForThisMachine();
  AdmissionLimits limits;
  limits.quickPagesAtOnce = quick;
  limits.longAfter = options.longPageAfter;
  limits.workingAfter = std::max(options.workingPageAfter, options.longPageAfter);
  limits.pagesPerHost = std::max(1, workers / 4);
  limits.turnsPerHost = std::max(1, (quick + 3) / 4);
  limits.allPages = workers;
  limits.keptForThisMachine = std::min(quick, workers - 1);
  return limits;
}

}  // namespace

int workerBoundForThisMachine() {
  constexpr long long kPerCore = 64;
  constexpr long long kBytesPerWorker = 40LL << 20;
  constexpr long long kAtLeast = 72;
  const long long cores = std::max(1u, std::thread::hardware_concurrency());
  const long long pages = ::sysconf(_SC_PHYS_PAGES);
  const long long pageSize = ::sysconf(_SC_PAGESIZE);
  long long bound = kPerCore * cores;
  if (pages > 0 && pageSize > 0) bound = std::min(bound, pages / (kBytesPerWorker / pageSize));
  return static_cast<int>(std::max(bound, kAtLeast));
}

// Requests queued for a slot wait here for the generation to change; a slot that comes free
// changes it. Its own lock, not the pool's: a lease may be let go after the pool has gone.
struct PhpWorkerPool::FreedSlots {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;
  std::atomic<int> waiting{0};

  std::uint64_t current() {
    std::lock_guard lock(mutex);
    return generation;
  }
  // Most releases find nobody waiting and take no lock.
  void tell(bool evenUnasked = false) {
    if (!evenUnasked && waiting.load() == 0) return;
    {
      std::lock_guard lock(mutex);
      ++generation;
    }
    changed.notify_all();
  }
  // False when `deadline` passed first.
  bool waitForChange(std::uint64_t seen, Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [&] { return generation != seen; });
  }
};

PhpWorkerPool::Lease::Lease(std::shared_ptr<PhpCgiManager> manager, std::shared_ptr<FreedSlots> freed,
                            PageAdmission::Pass pass) noexcept
    : manager_(std::move(manager)), freed_(std::move(freed)), pass_(std::move(pass)) {}

PhpWorkerPool::Lease::Lease(Lease&& other) noexcept
    : manager_(std::move(other.manager_)),
      freed_(std::move(other.freed_)),
      pass_(std::move(other.pass_)),
      answered_(std::exchange(other.answered_, false)) {}

PhpWorkerPool::Lease::~Lease() { release(); }

void PhpWorkerPool::Lease::markAnswered() noexcept {
  if (!manager_ || answered_) return;
  answered_ = true;
  manager_->markAnswered();
}

void PhpWorkerPool::Lease::forgetAnswered() noexcept {
  if (manager_ && std::exchange(answered_, false)) manager_->forgetAnswered();
}

void PhpWorkerPool::Lease::release() noexcept {
  pass_.release();
  if (!manager_) return;
  manager_->releaseSlot();
  // After the slot is free: a request that looks in between finds it, or a page answered
  // that it waits for, and the telling below wakes it. The other way round it could see
  // every child busy and none answered, and start a manager for nothing.
  forgetAnswered();
  manager_.reset();
  if (freed_) freed_->tell();
}

PhpWorkerPool::Lease& PhpWorkerPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    manager_ = std::move(other.manager_);
    freed_ = std::move(other.freed_);
    pass_ = std::move(other.pass_);
    answered_ = std::exchange(other.answered_, false);
  }
  return *this;
}

pid_t PhpWorkerPool::Lease::masterPid() const noexcept { return manager_ ? manager_->masterPid() : 0; }

std::uint64_t PhpWorkerPool::Lease::editsTold() const noexcept { return manager_ ? manager_->editsTold() : 0; }

void PhpWorkerPool::Lease::markEditsTold(std::uint64_t edits) noexcept {
  if (manager_) manager_->markEditsTold(edits);
}

void PhpWorkerPool::stopTellingEdits() {
  std::lock_guard lock(mutex_);
  if (!options_.editsTold) return;
  options_.editsTold = false;
  configStale_ = true;
}


PhpWorkerPool::PhpWorkerPool(Options options)
    : options_(std::move(options)),
      program_(std::filesystem::absolute(options_.phpCgi).lexically_normal()),
      folder_("pagewick-php"),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      freedSlots_(std::make_shared<FreedSlots>()),
      admission_(std::make_shared<PageAdmission>(admissionLimitsFor(options_),
          [this] { return workingPages(); })) {
  if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
  options_.childrenPerManager = std::max(options_.childrenPerManager, 1);
  options_.childrenWhenGrowing = std::max(options_.childrenWhenGrowing, 1);
  options_.managersKept = std::max(options_.managersKept, 1);
  if (options_.maxWorkers <= 0) options_.maxWorkers = workerBoundForThisMachine();
  if (!options_.diagnostics) options_.diagnostics = platform::standardErrorDiagnostics();
  limits_.childrenPerManager = options_.childrenPerManager;
  limits_.childrenWhenGrowing = options_.childrenWhenGrowing;
  limits_.managersKept = options_.managersKept;
  limits_.maxWorkers = options_.maxWorkers;
  limits_.idleEnd = options_.idleEnd;
  limits_.refreshWhenIdle = options_.refreshWhenIdle;
  removeAbandonedSocketFolders(folder_.path());
  errors_ = std::make_unique<PhpErrorReader>(options_.onStderrLine, *options_.diagnostics);
  lockDispatcher();
  compiledScripts_ = platform::privateCacheFolder("pagewick/opcache");
  watchStale_ = false;
  refreshWatch();
  std::unique_lock lock(mutex_);
  // Warm before the first request comes.
  const auto first = newManager(std::min(options_.childrenPerManager, options_.maxWorkers));
  supervisor_ = std::thread([this] { superviseLoop(); });
  startedOrFailed_.wait(lock, [&] { return first->state() != State::Starting; });
}

PhpWorkerPool::~PhpWorkerPool() { stop(); }

void PhpWorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  startedOrFailed_.notify_all();
  admission_->stop();
  freedSlots_->tell(true);
  wakeSupervisor();
  if (supervisor_.joinable()) supervisor_.join();

  std::vector<std::shared_ptr<PhpCgiManager>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(managers_);
  }
  for (const auto& manager : all) manager->end();
  // Their pages' processes are gone, so every drain has met the end of its connection.
  drainThreads_.stop();
  // The sockets' folder goes now too; the object may outlive this call until the program
  // ends, and then nothing removes it.
  std::error_code ignored;
  std::filesystem::remove_all(folder_.path(), ignored);
  errors_.reset();
}

void PhpWorkerPool::lockDispatcher() {
  if (options_.prependFile.empty() || options_.documentRoot.empty()) return;
  const auto ini = lockedPrependIni(options_.prependFile, options_.documentRoot);
  if (!ini) {
    report(platform::Severity::Notice, "the document root's path cannot be written in PHP's configuration: a "
                                       ".user.ini with an auto_prepend_file there replaces Pagewick's dispatcher");
    return;
  }
  const auto folder = folder_.path() / "dispatcher-ini";
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  try {
    platform::replaceWholeFile((folder / "pagewick.ini").string(), *ini);
  } catch (const std::system_error& e) {
    report(platform::Severity::Notice, std::string("a .user.ini with an auto_prepend_file replaces Pagewick's "
                                                   "dispatcher: its PHP settings cannot be written: ") + e.what());
    return;
  }
  dispatcherLock_ = folder;
}

void PhpWorkerPool::report(platform::Severity severity, const std::string& text) const {
  options_.diagnostics->report(severity, platform::Source::Php, text);
}

void PhpWorkerPool::wakeSupervisor() {
  const std::uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0 && errno != EAGAIN)
    report(platform::Severity::Fault, std::string("php-cgi's supervisor cannot be woken: ") + std::strerror(errno));
}

std::vector<ManagerView> PhpWorkerPool::snapshot(bool askExits) const {
  std::vector<ManagerView> views;
  views.reserve(managers_.size());
  for (const auto& manager : managers_) views.push_back(manager->view(askExits));
  return views;
}

// Under the lock.
std::shared_ptr<PhpCgiManager> PhpWorkerPool::newManager(int children, bool debug) {
  const unsigned number = nextNumber_++;
  auto manager = std::make_shared<PhpCgiManager>(number, folder_.path() / ("php-" + std::to_string(number) + ".sock"),
                                                 std::max(children, 1), debug);
  managers_.push_back(manager);
  wakeSupervisor();
  // Requests waiting for a child may take one of this manager's.
  freedSlots_->tell();
  return manager;
}

bool PhpWorkerPool::reserveSlotOf(const std::shared_ptr<PhpCgiManager>& manager, std::unique_lock<std::mutex>& lock) {
  manager->reserveSlot();
  // From now on the supervisor looks in now and then to refresh its children after a pause.
  if (manager->servedSinceRefresh() == 1) wakeSupervisor();
  startedOrFailed_.wait(lock, [&] {
    return (manager->state() != State::Starting && manager->state() != State::Refreshing) || stopping_;
  });
  if (manager->state() == State::Serving || manager->state() == State::Retiring) return true;
  manager->releaseSlot();
  return false;
}

std::shared_ptr<PhpCgiManager> PhpWorkerPool::restartForConfiguration(std::unique_lock<std::mutex>& lock) {
  configStale_ = false;
  watchStale_ = true;  // the files in use may have moved
  const auto fresh = newManager(limits_.childrenPerManager);
  if (reserveSlotOf(fresh, lock)) {
    for (const auto& manager : managers_)
      if (manager != fresh) manager->moveTo(State::Retiring);
    lock.unlock();
    // Their answered pages are no longer waited for.
    freedSlots_->tell();
    report(platform::Severity::Notice,
           "PHP's configuration changed; php-cgi started again (pid " + std::to_string(fresh->masterPid()) + ")");
    return fresh;
  }
  if (stopping_) throw PhpCgiUnavailable("PHP is shutting down");
  // The managers there still run with the configuration they had: better than none. The
  // next change of the files tries again.
  const std::string failure = fresh->failure();
  lock.unlock();
  report(platform::Severity::Notice, "PHP's configuration changed, but php-cgi could not be started again: " + failure);
  lock.lock();
  return nullptr;
}

std::shared_ptr<PhpCgiManager> PhpWorkerPool::reserve(bool debug, Clock::time_point queuedUntil) {
  std::unique_lock lock(mutex_);
  if (stopping_) throw PhpCgiUnavailable("PHP is shutting down");
  // Taking the events here, not only on the supervisor's thread, lets the very next request
  // see a change that was saved before it came.
  if (configWatch_ && configWatch_->absorb()) configStale_ = true;
  // The restart gives an ordinary manager: a request for a debugger leaves it to the next
  // ordinary one.
  if (!debug) {
    if (configStale_ && restartsForConfiguration(snapshot(), true))
      if (auto fresh = restartForConfiguration(lock)) return fresh;
    configStale_ = false;
  }

  std::optional<Clock::time_point> answeredWaitEnds;
  while (true) {
    const Placement placement = placeRequest(snapshot(), limits_, debug);
    if (placement.kind == Placement::Kind::Start && waitsForAnsweredPages(snapshot(), debug)) {
      if (!answeredWaitEnds) answeredWaitEnds = std::min(Clock::now() + options_.answeredPagesWait, queuedUntil);
      if (Clock::now() < *answeredWaitEnds) {
        awaitFreedSlot(lock, *answeredWaitEnds, [&] {
          const auto views = snapshot();
          return placeRequest(views, limits_, debug).kind == Placement::Kind::Start &&
                 waitsForAnsweredPages(views, debug);
        });
        continue;
      }
    }
    std::shared_ptr<PhpCgiManager> chosen;
    if (placement.kind == Placement::Kind::Take) chosen = managers_[placement.manager];
    if (placement.kind == Placement::Kind::Start) chosen = newManager(placement.children, debug);
    if (chosen) {
      if (reserveSlotOf(chosen, lock)) return chosen;
      if (stopping_) throw PhpCgiUnavailable("PHP is shutting down");
      throw PhpCgiUnavailable(chosen->failure());
    }
    // Every worker the bound allows is busy: wait for one, in no particular order.
    const bool changed = awaitFreedSlot(
        lock, queuedUntil, [&] { return placeRequest(snapshot(), limits_, debug).kind == Placement::Kind::Queue; });
    if (!changed && placeRequest(snapshot(), limits_, debug).kind == Placement::Kind::Queue)
      throw PhpWorkersBusy("all " + std::to_string(options_.maxWorkers) + " PHP workers stayed busy for " +
                           std::to_string(options_.queueWait.count()) + " ms");
  }
}

bool PhpWorkerPool::awaitFreedSlot(std::unique_lock<std::mutex>& lock, Clock::time_point until,
                                   const std::function<bool()>& stillBlocked) {
  // Counted as waiting until it returns or throws: releases tell only while someone waits.
  struct Waiting {
    std::atomic<int>& count;
    explicit Waiting(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
    ~Waiting() { count.fetch_sub(1); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
  };
  bool changed = true;
  {
    Waiting waiting(freedSlots_->waiting);
    // The generation is read before the slots are looked at again, so that a slot freed in
    // between changes it and is not missed.
    const std::uint64_t seen = freedSlots_->current();
    if (!stopping_ && stillBlocked()) {
      lock.unlock();
      changed = freedSlots_->waitForChange(seen, until);
      lock.lock();
    }
  }
  if (stopping_) throw PhpCgiUnavailable("PHP is shutting down");
  return changed;
}

int PhpWorkerPool::requestsWaitingForAChild() const noexcept { return freedSlots_->waiting.load(); }

int PhpWorkerPool::pagesRunningOnAfterTheirAnswer() const {
  std::lock_guard lock(mutex_);
  int answered = 0;
  for (const ManagerView& view : snapshot())
    if (view.state != State::Retiring && view.state != State::Failed) answered += view.answered;
  return answered;
}

bool PhpWorkerPool::xdebugAvailable() {
  {
    std::lock_guard lock(mutex_);
    if (!configWatch_ || configWatch_->xdebug().available()) return true;
    if (std::exchange(toldXdebugMissing_, true)) return false;
  }
  report(platform::Severity::Notice,
         "A page asked for a debugger (an XDEBUG_SESSION cookie or an XDEBUG_TRIGGER), but Xdebug is not "
         "installed: the page runs without one. To debug pages: apt install php-xdebug");
  return false;
}

PhpWorkerPool::Connection PhpWorkerPool::connect(const Asker& asker, bool debug) {
  if (debug && !xdebugAvailable()) debug = false;
  // One wait in all, for the page's turn and then for a worker.
  const auto queuedUntil = Clock::now() + options_.queueWait;
  // A debugger's page may stop at a breakpoint for minutes: it neither waits for its turn
  // nor holds one (only this machine's requests start a debugger).
  PageAdmission::Pass pass;
  if (!debug) {
    try {
      pass = admission_->enter(asker, queuedUntil);
    } catch (const TurnNotGiven&) {
      throw PhpWorkersBusy("no page could start within " + std::to_string(options_.queueWait.count()) + " ms");
    }
  }
  std::string failure;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    Lease lease(reserve(debug, queuedUntil), freedSlots_, std::move(pass));
    try {
      const bool debugWorker = lease.manager_->debug();
      return Connection{platform::connectToUnixSocket(lease.manager_->socketPath().string()), std::move(lease),
                        debugWorker};
    } catch (const platform::SocketError& e) {
      pass = std::move(lease.pass_);  // the next attempt runs the same page
      failure = e.what();
      if (e.error != ECONNREFUSED && e.error != ENOENT) break;
      // Nobody holds the listening socket any more: the master and its children are gone.
      {
        std::lock_guard lock(mutex_);
        if (lease.manager_->state() == State::Serving) lease.manager_->moveTo(State::Retiring);
      }
      freedSlots_->tell();
      wakeSupervisor();
    }
  }
  failure = "php-cgi does not take requests: " + failure;
  noticeOnce(failure);
  throw PhpCgiUnavailable(failure);
}

void PhpWorkerPool::noticeOnce(const std::string& failure) {
  {
    std::lock_guard lock(mutex_);
    if (failure == lastToldFailure_) return;
    lastToldFailure_ = failure;
  }
  report(platform::Severity::Notice, failure);
}

namespace {

// How often a page that runs on is looked at: a page whose client has gone, for its child
// to take and then let go the connection; any other, for its child having ended while a
// process the page left behind holds the connection open.
constexpr std::chrono::milliseconds kClientGoneLook{50};
constexpr std::chrono::milliseconds kRunningOnLook{250};

}  // namespace

void PhpWorkerPool::finishInBackground(Connection connection, RunsOn reason, std::uint16_t requestId,
                                       fastcgi::RecordReader unread, std::string answerEndLine) {
  // Shared, so that the work can be held by a std::function; only that work touches it.
  struct Rest {
    Connection connection;
    fastcgi::RecordReader unread;
  };
  auto rest = std::make_shared<Rest>(Rest{std::move(connection), std::move(unread)});
  std::lock_guard lock(mutex_);
  if (stopping_) return;  // PHP is going; closing the connection is all there is to do
  // An abandoned page is often one that runs away, and one whose client has gone gives
  // nobody an answer: only a page answered early is waited for before the pool grows.
  if (reason == RunsOn::Answered) rest->connection.lease.markAnswered();
  auto work = [this, rest, reason, requestId, endLine = std::move(answerEndLine)] {
    const int socket = rest->connection.socket.get();
    ServingChild child(socket, rest->connection.lease.masterPid());
    text::LineSplitter lines([this, &endLine](std::string_view line) {
      // A page whose answer was whole by its length may still end it in words.
      if (!line.empty() && line != endLine && options_.onStderrLine) options_.onStderrLine(line);
    });
    bool reading = true;    // this side still reads the connection
    bool watching = true;   // the child is looked at (the kernel tells which it is)
    const auto lookEvery = reason == RunsOn::ClientGone ? kClientGoneLook : kRunningOnLook;
    auto nextLook = reason == RunsOn::ClientGone ? Clock::now() : Clock::now() + lookEvery;
    try {
      while (!stopped()) {
        if (reading) {
          const auto wait = std::max(std::chrono::milliseconds(0),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now()));
          const auto read = fastcgi::readFastCgiAnswer(socket, requestId, rest->unread,
                                                       watching ? wait : kRunningOnLook,
                                                       [&](std::string_view bytes) { lines.add(bytes); });
          if (read != fastcgi::AnswerRead::NotYet) break;  // ended, or the connection closed
        } else if (child.exitNotifier() >= 0) {
          platform::waitReadable(child.exitNotifier(), lookEvery);
        }
        if (!watching || Clock::now() < nextLook) continue;
        nextLook = Clock::now() + lookEvery;
        const ServingChild::State state = child.look();
        if (state == ServingChild::State::Finished) break;
        if (state == ServingChild::State::Unknown) {
          // Read to the end instead; the page is not told its client has gone.
          watching = false;
          reading = true;
        } else if (state == ServingChild::State::Serving && reason == RunsOn::ClientGone && reading) {
          // Its next write fails, and its reading of the body ends. The connection stays open
          // on this side, so that the kernel still says when the child lets go of it.
          ::shutdown(socket, SHUT_RDWR);
          reading = false;
        }
      }
      lines.finish();
    } catch (const std::exception& e) {
      report(platform::Severity::Notice, std::string("the rest of a page nobody waits for could not be read: ") + e.what());
    }
    rest->connection = Connection{};
  };
  // Under the lock, so that stop() finds every such page it must wait for.
  drainThreads_.run(std::move(work));
}

bool PhpWorkerPool::stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

std::vector<pid_t> PhpWorkerPool::masterPids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> pids;
  for (const auto& manager : managers_)
    if (manager->state() == State::Serving) pids.push_back(manager->masterPid());
  return pids;
}

std::optional<int> PhpWorkerPool::workingPages() const {
  std::vector<pid_t> masters;
  {
    std::lock_guard lock(mutex_);
    for (const auto& manager : managers_)
      if (!manager->debug() && manager->state() != State::Starting) masters.push_back(manager->masterPid());
  }
  int working = 0;
  for (const pid_t master : masters) {
    const auto runnable = platform::runnableChildren(master);
    if (runnable) {
      working += *runnable;
    } else if (platform::liveProcess(master)) {
      return std::nullopt;  // the kernel keeps no list of children
    }  // else it has just ended, and its children with it
  }
  return working;
}

std::vector<std::filesystem::path> PhpWorkerPool::watchedPaths() const {
  std::lock_guard lock(mutex_);
  return configWatch_ ? configWatch_->paths() : std::vector<std::filesystem::path>{};
}

void PhpWorkerPool::refreshWatch() {
  std::unique_ptr<PhpConfigWatch> watch;
  try {
    watch = std::make_unique<PhpConfigWatch>();
    watch->watchPhp(program_, iniArguments(program_), folder_.path());
    watch->arm();
  } catch (const std::exception& e) {
    report(platform::Severity::Notice, std::string("changes to PHP's configuration will not be noticed: ") + e.what());
    return;
  }
  std::lock_guard lock(mutex_);
  // What the old watch saw while the new one was being set up still counts.
  if (configWatch_ && configWatch_->absorb()) configStale_ = true;
  configWatch_ = std::move(watch);
  ++watchGeneration_;
}

struct PhpWorkerPool::Launches {
  PhpCgiLaunch ordinary;
  PhpCgiLaunch debug;
};

// On the supervisor's thread.
PhpWorkerPool::Launches PhpWorkerPool::launches() {
  std::string configuredPrepend;
  XdebugFacts xdebug;
  bool newConfiguration = false;
  bool editsTold = false;
  {
    std::lock_guard lock(mutex_);
    editsTold = options_.editsTold;
    if (configWatch_) {
      configuredPrepend = configWatch_->configuredPrependFile();
      xdebug = configWatch_->xdebug();
      newConfiguration = std::exchange(scanMirrorGeneration_, watchGeneration_) != watchGeneration_;
    }
  }
  Launches launch;
  launch.ordinary.program = program_;
  launch.ordinary.arguments = phpArguments(program_, options_.prependFile, configuredPrepend, !editsTold);
  // Each manager's master holds an opcache of its own: one started as the load grows would
  // compile every script anew (a second or more for a large application) just when pages
  // wait. Compiled scripts are also kept on disk, below the user's cache folder (never in
  // memory-backed folders that no memory figure counts), where a new master finds them, at
  // the next start too; opcache checks their times as it does in memory.
  if (!compiledScripts_.empty())
    launch.ordinary.arguments.insert(launch.ordinary.arguments.end(),
                                     {"-d", "opcache.file_cache=" + compiledScripts_.string()});
  launch.ordinary.requestsPerChild = options_.requestsPerChild;
  launch.ordinary.errorOutput = errors_->writeEnd();
  launch.ordinary.workingFolder = folder_.path();
  launch.debug = launch.ordinary;
  launch.debug.arguments = phpArguments(program_, {}, {}, true);
  // What the dispatcher does in ordinary workers: pages without a content type of their own
  // go out without a charset. And php-cgi takes SCRIPT_FILENAME as the script whatever
  // PATH_TRANSLATED says, as it does unless a php.ini says otherwise: the page Pagewick chose
  // is the one that runs.
  launch.debug.arguments.insert(launch.debug.arguments.end(),
                                {"-d", "default_charset=", "-d", "cgi.fix_pathinfo=1"});
  const std::vector<std::string> debugging = debugArguments(xdebug);
  launch.debug.arguments.insert(launch.debug.arguments.end(), debugging.begin(), debugging.end());
  // Pages that ask for no debugger run without Xdebug, even where PHP's scan folder loads
  // it for every program: its default mode alone slows every page.
  if (newConfiguration) {
    scanMirror_.clear();
    if (xdebug.loaded && !xdebug.scanFolders.empty()) {
      const unsigned number = ++scanMirrors_;
      try {
        scanMirror_ = scanFoldersWithoutXdebug(xdebug.scanFolders, folder_.path() / ("ini-" + std::to_string(number)));
      } catch (const std::exception& e) {
        report(platform::Severity::Notice, std::string("pages run with Xdebug loaded, switched off: ") + e.what());
      }
      // The mirror before the last one is read by no php-cgi any more: every manager started
      // from it read it at its start, before the last one was made.
      std::error_code ignored;
      if (number > 2) std::filesystem::remove_all(folder_.path() / ("ini-" + std::to_string(number - 2)), ignored);
    }
  }
  // PHP reads its scan folders (or the mirror without Xdebug) and then the one that fixes
  // the dispatcher; an empty first entry is PHP's built-in folder, where none was read.
  std::string scan = scanMirror_.empty() ? xdebug.scanFolders : scanMirror_;
  if (!dispatcherLock_.empty()) scan += ":" + dispatcherLock_.string();
  if (!scan.empty()) launch.ordinary.environment.push_back("PHP_INI_SCAN_DIR=" + scan);
  // Where Xdebug is loaded all the same (by php.ini itself, or from a scan folder that could
  // not be mirrored), it is switched off: its default mode alone slows every page.
  if (xdebug.loaded) launch.ordinary.arguments.insert(launch.ordinary.arguments.end(), {"-d", "xdebug.mode=off"});
  return launch;
}

void PhpWorkerPool::startWaitingManagers() {
  std::vector<std::shared_ptr<PhpCgiManager>> waiting;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // A manager started for a change of configuration takes what the new configuration
      // says (its auto_prepend_file, its scan folders): the watch is read again first, and
      // the managers are taken under the same lock, so that none started meanwhile slips by.
      if (!std::exchange(watchStale_, false)) {
        for (const auto& manager : managers_)
          if (manager->state() == State::Starting) waiting.push_back(manager);
        break;
      }
    }
    refreshWatch();
  }
  if (waiting.empty()) return;
  const Launches launch = launches();
  for (const auto& manager : waiting) {
    std::string failure;
    try {
      manager->start(manager->debug() ? launch.debug : launch.ordinary);
    } catch (const std::exception& e) {
      failure = std::string("php-cgi could not be started: ") + e.what();
    }
    {
      std::lock_guard lock(mutex_);
      if (failure.empty()) {
        manager->moveTo(State::Serving);
        lastToldFailure_.clear();
      } else {
        manager->fail(failure);
        std::erase(managers_, manager);
      }
    }
    // Not for the first start: the start-up checks have already said that php-cgi cannot
    // run. A page that meets the failure tells it, before that page is answered.
    if (!failure.empty() && manager->number() > 1) noticeOnce(failure);
    startedOrFailed_.notify_all();
  }
}

struct PhpWorkerPool::Review {
  std::vector<std::shared_ptr<PhpCgiManager>> ending;      // taken off the list
  std::vector<std::shared_ptr<PhpCgiManager>> refreshing;  // marked Refreshing
};

// Under no lock.
PhpWorkerPool::Review PhpWorkerPool::reviewManagers() {
  Review review;
  std::vector<std::string> repairs;
  {
    std::lock_guard lock(mutex_);
    const std::vector<ManagerView> views = snapshot(true);
    std::vector<std::shared_ptr<PhpCgiManager>> ended;
    for (const ReviewStep& step : php::reviewManagers(views, limits_, Clock::now())) {
      const std::shared_ptr<PhpCgiManager>& manager = managers_[step.manager];
      switch (step.kind) {
        case ReviewStep::Kind::RetireEnded:
          repairs.push_back("php-cgi (pid " + std::to_string(manager->masterPid()) + ") ended; the next page starts another");
          manager->moveTo(State::Retiring);
          break;
        case ReviewStep::Kind::RetireIdle:
          manager->moveTo(State::Retiring);
          break;
        case ReviewStep::Kind::Refresh:
          manager->moveTo(State::Refreshing);
          review.refreshing.push_back(manager);
          break;
        case ReviewStep::Kind::End:
          review.ending.push_back(manager);
          break;
      }
    }
    for (const auto& manager : review.ending) std::erase(managers_, manager);
  }
  // Slots of cut-off pages given back and managers ended make room for queued requests.
  freedSlots_->tell();
  for (const auto& message : repairs) report(platform::Severity::Housekeeping, message);
  return review;
}

// Outside the pool's lock: requests that come meanwhile wait for these managers.
void PhpWorkerPool::refreshChildren(const std::vector<std::shared_ptr<PhpCgiManager>>& managers) {
  if (managers.empty()) return;
  for (const auto& manager : managers) {
    if (!manager->refreshChildren(options_.refreshWait, *options_.diagnostics))
      report(platform::Severity::Housekeeping, "php-cgi (pid " + std::to_string(manager->masterPid()) +
                                                   ") did not replace all of its children within " +
                                                   std::to_string(options_.refreshWait.count()) + " ms");
    std::lock_guard lock(mutex_);
    // A change of PHP's configuration may have retired it meanwhile: then it stays retiring.
    manager->moveTo(State::Serving);
  }
  startedOrFailed_.notify_all();
  // The requests' threads have ended by now too: the heap gives back what they used.
  ::malloc_trim(0);
}

void PhpWorkerPool::superviseLoop() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    startWaitingManagers();
    Review review = reviewManagers();
    for (const auto& manager : review.ending) manager->end();
    refreshChildren(review.refreshing);

    std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
    std::optional<std::chrono::milliseconds> reviewIn;
    {
      std::lock_guard lock(mutex_);
      if (configWatch_) watched.push_back({configWatch_->fd(), POLLIN, 0});
      for (const auto& manager : managers_)
        if (manager->state() == State::Serving) watched.push_back({manager->exitNotifier(), POLLIN, 0});
      reviewIn = nextReviewIn(snapshot(), limits_);
    }
    const int timeout = reviewIn ? static_cast<int>(reviewIn->count()) : -1;
    if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      report(platform::Severity::Notice, std::string("php-cgi's supervisor stopped: ") + std::strerror(errno));
      return;
    }
    if (watched[0].revents & POLLIN) drainEventFd(wake_.get());
    if (watched.size() > 1 && (watched[1].revents & POLLIN)) {
      std::lock_guard lock(mutex_);
      if (configWatch_ && configWatch_->fd() == watched[1].fd && configWatch_->absorb()) configStale_ = true;
    }
  }
}

}  // namespace pagewick::php

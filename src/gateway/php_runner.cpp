#include "gateway/php_runner.h"

#include <climits>
#include <cstdlib>
#include <chrono>
#include <string_view>
#include <utility>

#include "gateway/cgi_parameters.h"
#include "gateway/debug_trigger.h"
#include "gateway/edits_told.h"
#include "http/error_answer.h"
#include "http/this_machine.h"
#include "text/line_splitter.h"
#include "gateway/failure_page.h"
#include "fastcgi/fastcgi_client.h"
#include "gateway/php_answer.h"
#include "gateway/php_command.h"
#include "php/answer_end_line.h"
#include "php/serving_child.h"
#include "platform/child_process.h"
#include "platform/random_token.h"

namespace pagewick::gateway {
namespace {

constexpr std::chrono::milliseconds kClientCheckInterval{50};

}  // namespace

// PHP's output on its way into the answer, and its error output on its way into the log,
// a line at a time.
class PageOutput final : public fastcgi::OutputSink {
 public:
  PageOutput(Log& log, platform::EscapeKey& escapeKey, unsigned long long outputBound, std::string answerEndLine,
             http::Client::AnswerSpace space)
      : escapeKey_(escapeKey),
        answerEndLine_(std::move(answerEndLine)),
        answer_(OutputSpool(OutputSpool::kDefaultMemoryBytes, outputBound, std::move(space))),
        errorLines_([this, &log](std::string_view line) {
          if (line.empty()) return;
          if (line == answerEndLine_) {
            pageEndedAnswer_ = true;
            return;
          }
          log.append(std::string(line));
          if (errorText_.size() < kErrorTextBytes) errorText_.append(line.substr(0, kErrorTextBytes)).append("\n");
        }) {}

  fastcgi::Delivery onStdout(std::string_view bytes) override {
    if (escapeHeld()) return fastcgi::Delivery::Detach;
    try {
      answer_.feed(bytes);
    } catch (const SpoolError& e) {
      tooMuch_ = true;
      noRoom_ = e.noRoom;
      return fastcgi::Delivery::Abort;
    }
    if (answer_.whole()) {
      // The client has its answer now; the page runs on to its end without it waiting.
      answeredEarly_ = true;
      return fastcgi::Delivery::Detach;
    }
    return fastcgi::Delivery::Continue;
  }

  fastcgi::Delivery onStderr(std::string_view bytes) override {
    errorLines_.add(bytes);
    if (std::exchange(pageEndedAnswer_, false) && answer_.endHere()) {
      // As when the answer is whole by its length.
      answeredEarly_ = true;
      return fastcgi::Delivery::Detach;
    }
    return fastcgi::Delivery::Continue;
  }

  // Escape abandons the answer whether or not the page writes anything. The key is asked
  // at most every kEscapeInterval: on a desktop each asking is a round trip to the X server
  // that every request thread takes in turn.
  bool escapeHeld() {
    if (aborted_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAsked_ < kEscapeInterval) return false;
    lastAsked_ = now;
    aborted_ = escapeKey_.isDown();
    return aborted_;
  }

  void flushErrorLine() { errorLines_.finish(); }

  bool aborted() const noexcept { return aborted_; }
  bool tooMuch() const noexcept { return tooMuch_; }
  // Of that: the budgets for answers held had no room for it.
  bool noRoom() const noexcept { return noRoom_; }
  // The page's answer was whole, by its Content-Length or by its word, before the page ended.
  bool answeredEarly() const noexcept { return answeredEarly_; }
  PhpAnswer& answer() noexcept { return answer_; }
  const std::string& answerEndLine() const noexcept { return answerEndLine_; }
  // What PHP wrote on its error output for this request, a line each, up to a bound.
  const std::string& errorText() const noexcept { return errorText_; }

 private:
  platform::EscapeKey& escapeKey_;
  const std::string answerEndLine_;  // this request's own (see php/answer_end_line.h)
  PhpAnswer answer_;
  text::LineSplitter errorLines_;
  std::string errorText_;
  static constexpr std::size_t kErrorTextBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kEscapeInterval{50};
  std::chrono::steady_clock::time_point lastAsked_{};
  bool aborted_ = false;
  bool tooMuch_ = false;
  bool noRoom_ = false;
  bool answeredEarly_ = false;
  bool pageEndedAnswer_ = false;  // the line that ends the answer came, not acted on yet
};

namespace {

std::unique_ptr<fastcgi::BodySource> bodyOf(const http::Request& request) {
  if (request.bodyFile) {
    return std::make_unique<fastcgi::DescriptorBody>(request.bodyFile.get(), request.bodySize);
  }
  return std::make_unique<fastcgi::StringBody>(request.body);
}

// Escape and the client going away, asked while the page runs. Whether the client has gone
// is asked at most every kClientCheckInterval, and first once the page has run that long:
// each asking is a system call, and a page that answers sooner learns the same when its
// answer is written.
// Whether the php-cgi child that runs a page has ended, asked once the page has run a while:
// its connection then ends with it, unless a process the page started holds a copy, and the
// browser would wait for that process. Nothing is asked of a page that answers sooner.
class ChildEndWatch {
 public:
  ChildEndWatch(int socket, pid_t master) : child_(socket, master) {}
  bool ended() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextLook_) return false;
    if (child_.exitNotifier() >= 0) return platform::waitReadable(child_.exitNotifier(), std::chrono::milliseconds(0));
    nextLook_ = now + kLookEvery;
    switch (child_.look()) {
      case php::ServingChild::State::Finished:
        return true;
      case php::ServingChild::State::Unknown:
        nextLook_ = std::chrono::steady_clock::time_point::max();  // the kernel will not say
        return false;
      default:
        return false;
    }
  }

 private:
  static constexpr std::chrono::milliseconds kLookEvery{250};
  php::ServingChild child_;
  std::chrono::steady_clock::time_point nextLook_ = std::chrono::steady_clock::now() + kLookEvery;
};

fastcgi::FastCgiOptions watching(const http::Client& client, PageOutput& output, ChildEndWatch& child) {
  fastcgi::FastCgiOptions options;
  options.applicationEnded = [&child] { return child.ended(); };
  options.check = [&client, &output, clientAsked = std::chrono::steady_clock::now()]() mutable {
    if (output.escapeHeld()) return fastcgi::Delivery::Detach;
    const auto now = std::chrono::steady_clock::now();
    if (now - clientAsked < kClientCheckInterval) return fastcgi::Delivery::Continue;
    clientAsked = now;
    return client.hasGone() ? fastcgi::Delivery::Abort : fastcgi::Delivery::Continue;
  };
  return options;
}

// The page's file as PHP and the page see it: the log line keeps the path as it always wrote
// it, the document root and the URL's path joined ("root//page.php"), but the page's own
// SCRIPT_FILENAME must equal its __FILE__, or "run only when executed directly" fails.
std::string scriptFile(std::string_view filePath) {
  std::string file;
  file.reserve(filePath.size());
  for (const char c : filePath)
    if (c != '/' || file.empty() || file.back() != '/') file += c;
  return file;
}

// A page that failed with an empty 500 shows a developer at this machine why, as PHP wrote
// it; any other client gets the plain 500, and what the page sent stays as it was.
void explainFailure(const PageToRun& page, const std::string& errorText, http::Response& response) {
  const bool emptyBody = response.contentText.empty() && (!response.contentStream || response.contentStreamSize == 0);
  if (response.status != 500 || !emptyBody || errorText.empty() || !page.fromTheDeveloper) return;
  response.contentStream.reset();
  response.contentStreamSize = -1;
  response.contentType = "text/html; charset=utf-8";
  response.contentText = failurePage(scriptFile(page.filePath), errorText);
}

}  // namespace

PhpRunner::PhpRunner(std::string phpPath, std::string scriptPath, std::string documentRoot, php::PhpWorkerPool& pool,
                     Log& log, platform::EscapeKey& escapeKey, platform::Diagnostics& diagnostics)
    : phpPath_(std::move(phpPath)),
      scriptPath_(std::move(scriptPath)),
      documentRoot_(std::move(documentRoot)),
      pool_(pool),
      log_(log),
      escapeKey_(escapeKey),
      diagnostics_(diagnostics) {
  while (documentRoot_.size() > 1 && documentRoot_.back() == '/') documentRoot_.pop_back();
  userIni_ = std::make_unique<UserIniFolders>(documentRoot_);
  char resolved[PATH_MAX];
  canonicalRoot_ = ::realpath(documentRoot_.c_str(), resolved) != nullptr ? resolved : documentRoot_;
}

void PhpRunner::logCommandLine(const http::Request& request, std::string_view filePath) {
  log_.append(loggedCommandLine(phpPath_, scriptPath_, dispatcherArgument(filePath, request.method, pageUrl(request), {}),
                                request));
}

void PhpRunner::run(const http::Request& request, const http::Client& client, const PageToRun& page,
                    http::Response& response) {
  // The dispatcher takes the page's file and the method from the argument; PHP reads the
  // query and the body from the request itself. Without them the body goes to PHP once.
  const std::string argument = dispatcherArgument(page.filePath, request.method, pageUrl(request), {});
  log_.append(loggedCommandLine(phpPath_, scriptPath_, argument, request));

  php::PhpWorkerPool::Connection connection;
  if (!connectOrAnswer(connection, request, client, page, response)) return;
  const std::string answerEnd = connection.debug ? std::string() : platform::randomToken();
  EditsForPage edits = editsFor(connection);
  const std::string file = scriptFile(page.filePath);
  const bool userIni = !connection.debug && userIni_->anyFor(file, edits.watched);
  const CgiParameters parameters =
      cgiParameters(request, client.remoteEnd(), client.localEnd(),
                    {edits.relinked ? resolvedWithinRoot(file) : file, documentRoot_, argument,
                     std::string(page.scriptName), std::string(page.pathInfo),
                     !connection.debug, std::move(edits.edited), edits.relinked, answerEnd, userIni});
  PageOutput output(log_, escapeKey_, outputBound_, answerEnd.empty() ? std::string() : php::answerEndLine(answerEnd),
                    client.answerSpace());
  // Never sent again once it has gone out: the page may have run, even without a byte of
  // output (PHP buffers it), and a second run would post a form twice.
  const auto body = bodyOf(request);
  ChildEndWatch child(connection.socket.get(), connection.lease.masterPid());
  fastcgi::FastCgiResult result = fastcgi::runFastCgiRequest(connection.socket.get(), parameters, *body, output,
                                                             watching(client, output, child));
  output.flushErrorLine();
  // The dispatcher, which drops the edited files first thing, has run once PHP answered.
  if (edits.upTo > 0 && (result.outcome == fastcgi::FastCgiOutcome::Completed || output.answeredEarly()))
    connection.lease.markEditsTold(edits.upTo);
  answerFrom(result, connection, output, request.host, response);
  if (result.outcome == fastcgi::FastCgiOutcome::Completed) explainFailure(page, output.errorText(), response);
}

// php-cgi resolves the page's path through its child's cache of resolved paths before the
// dispatcher can clear it: a moment after a link or a folder changed, it is given the path
// resolved, so that it opens the file the link leads to now. Only below the root, where PHP's
// configuration keeps the dispatcher in its place; the page sees its path as always.
std::string PhpRunner::resolvedWithinRoot(const std::string& file) const {
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr) return file;
  const std::string_view path(resolved);
  return path.starts_with(canonicalRoot_ + "/") ? std::string(path) : file;
}

PhpRunner::EditsForPage PhpRunner::editsFor(const php::PhpWorkerPool::Connection& connection) {
  EditsForPage edits;
  if (!edits_ || connection.debug || !editsFollowed_.load()) return edits;
  const platform::TreeWatch::State watched = edits_->state(php::PhpWorkerPool::kResolvedPathsKept);
  if (!watched.active) {
    // An npm install below the root, say: opcache looks at every file by itself from the next
    // manager on, rather than every cached script being looked at for every page.
    if (editsFollowed_.exchange(false)) pool_.stopTellingEdits();
    return edits;
  }
  edits.upTo = watched.changes;
  edits.watched = watched.changes;
  const std::uint64_t told = connection.lease.editsTold();
  if (told < edits.upTo) edits.edited = editedParameter(edits_->changesSince(told));
  edits.relinked = watched.foldersChangedRecently;
  return edits;
}

bool PhpRunner::connectOrAnswer(php::PhpWorkerPool::Connection& connection, const http::Request& request,
                                const http::Client& client, const PageToRun& page, http::Response& response) {
  try {
    // Another host's trigger runs the page as any other: a debugger session goes to the
    // developer's IDE, and its workers are the developer's. Another host takes at most its
    // share of the workers and turns.
    const std::string& address = client.remoteEnd().address;
    connection = pool_.connect({address, http::isThisMachine(address)},
                               page.fromTheDeveloper && asksForDebugger(request));
    return true;
  } catch (const php::PhpWorkersBusy&) {
    http::answerError(response, 503, "Service Unavailable: every PHP worker stayed busy; try again shortly.");
  } catch (const php::PhpCgiUnavailable&) {
    // The pool has told why, once.
    http::answerError(response, 500, "Internal Server Error: PHP cannot be run.");
  }
  return false;
}

void PhpRunner::answerFrom(fastcgi::FastCgiResult& result, php::PhpWorkerPool::Connection& connection,
                           PageOutput& output, const std::string& host, http::Response& response) {
  switch (result.outcome) {
    case fastcgi::FastCgiOutcome::Completed:
      if (output.aborted()) break;
      output.answer().finish(host, response);
      return;
    case fastcgi::FastCgiOutcome::Detached:
      // The page runs on to its end; its output is read and dropped elsewhere.
      pool_.finishInBackground(std::move(connection),
                               output.answeredEarly() ? php::PhpWorkerPool::RunsOn::Answered
                                                      : php::PhpWorkerPool::RunsOn::Abandoned,
                               result.requestId, std::move(result.unread), output.answerEndLine());
      if (output.answeredEarly()) {
        output.answer().finish(host, response);
        return;
      }
      break;
    case fastcgi::FastCgiOutcome::Aborted:
    case fastcgi::FastCgiOutcome::Abandoned:
      // The page is told at its next output; it may go on (ignore_user_abort), so its worker
      // stays taken until php-cgi has finished the connection.
      pool_.finishInBackground(std::move(connection), php::PhpWorkerPool::RunsOn::ClientGone, result.requestId,
                               std::move(result.unread), output.answerEndLine());
      break;
    case fastcgi::FastCgiOutcome::ConnectionLost:
      if (!result.failure.empty())
        diagnostics_.report(platform::Severity::Notice, platform::Source::Php,
                            "php-cgi ended before it had answered: " + result.failure);
      http::answerError(response, 502, "Bad Gateway: the PHP process ended before it had answered.");
      return;
  }
  if (output.aborted()) {
    http::answerError(response, 500, "Internal Server Error: the page was abandoned with the Escape key.");
  } else if (output.noRoom()) {
    http::answerError(response, 503, "Service Unavailable: there is no room for the page's answer now; try again shortly.");
  } else if (output.tooMuch()) {
    http::answerError(response, 500, "Internal Server Error: the page wrote more than any answer may hold.");
  } else {
    http::answerError(response, 500, "Internal Server Error: the client went away.");
  }
}

}  // namespace pagewick::gateway

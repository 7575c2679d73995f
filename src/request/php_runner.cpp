#include "request/php_runner.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "request/cgi_parameters.h"
#include "request/error_answer.h"
#include "request/fastcgi_client.h"
#include "request/line_splitter.h"
#include "request/php_answer.h"
#include "request/php_command.h"

namespace pagewick::request {
namespace {

// A client that has closed its side will never read the answer. A body that was read up to
// the client's close is no such sign.
bool clientHasGone(const http::Request& request) {
  if (request.clientSocket < 0 || request.bodyEndedByClose) return false;
  pollfd pfd{request.clientSocket, POLLRDHUP, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// PHP's output on its way into the answer, and its error output on its way into the log,
// a line at a time.
class PageOutput final : public OutputSink {
 public:
  PageOutput(Log& log, platform::EscapeKey& escapeKey, unsigned long long outputBound)
      : escapeKey_(escapeKey),
        answer_(OutputSpool(OutputSpool::kDefaultMemoryBytes, outputBound)),
        errorLines_([&log](std::string_view line) {
          if (!line.empty()) log.append(std::string(line));
        }) {}

  Delivery onStdout(std::string_view bytes) override {
    if (escapeKey_.isDown()) {
      aborted_ = true;
      return Delivery::DropStdout;
    }
    try {
      answer_.feed(bytes);
    } catch (const SpoolError&) {
      tooMuch_ = true;
      return Delivery::Abort;
    }
    return Delivery::Continue;
  }

  Delivery onStderr(std::string_view bytes) override {
    errorLines_.add(bytes);
    return Delivery::Continue;
  }

  void flushErrorLine() { errorLines_.finish(); }

  bool aborted() const noexcept { return aborted_; }
  bool tooMuch() const noexcept { return tooMuch_; }
  PhpAnswer& answer() noexcept { return answer_; }

 private:
  platform::EscapeKey& escapeKey_;
  PhpAnswer answer_;
  LineSplitter errorLines_;
  bool aborted_ = false;
  bool tooMuch_ = false;
};

// The child that served a page has sent its whole answer, and the request's own shutdown
// (session data, uploads) is behind it; what is left is PHP tearing itself down, which in a
// forked child copies most of the master's memory page by page. Ending it at once spares
// that. Only a child of the master that serves this request is ever ended.
void endServingProcess(int pid, pid_t master) {
  if (pid <= 0 || master <= 0) return;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return;
  // The parent's pid is the second field after the command, which ends at the last ")".
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return;
  std::istringstream fields(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  if (fields >> state >> parent && parent == master) ::kill(pid, SIGKILL);
}

std::unique_ptr<BodySource> bodyOf(const http::Request& request) {
  if (request.bodyFile) {
    return std::make_unique<DescriptorBody>(request.bodyFile.get(), request.bodySize);
  }
  return std::make_unique<StringBody>(request.body);
}

}  // namespace

PhpRunner::PhpRunner(std::string phpPath, std::string scriptPath, std::string documentRoot, PhpCgiMaster& master,
                     Log& log, platform::EscapeKey& escapeKey)
    : phpPath_(std::move(phpPath)),
      scriptPath_(std::move(scriptPath)),
      documentRoot_(std::move(documentRoot)),
      master_(master),
      log_(log),
      escapeKey_(escapeKey) {
  while (documentRoot_.size() > 1 && documentRoot_.back() == '/') documentRoot_.pop_back();
}

void PhpRunner::run(const http::Request& request, std::string_view filePath, std::string_view httpPath,
                    http::Response& response) {
  const std::string argument = dispatcherArgument(filePath, request.command, httpPath, request.unparsedParams);
  log_.append(commandLine(phpPath_, scriptPath_, argument));

  PhpCgiMaster::Connection connection;
  try {
    connection = master_.connect();
  } catch (const PhpCgiUnavailable& e) {
    log_.append(e.what());
    answerError(response, 500, "Internal Server Error: PHP cannot be run.");
    return;
  }

  const CgiParameters parameters =
      cgiParameters(request, http::localEndOf(request.clientSocket), {scriptPath_, documentRoot_, argument});
  const auto body = bodyOf(request);
  PageOutput output(log_, escapeKey_, outputBound_);
  FastCgiOptions options;
  options.abandon = [&request] { return clientHasGone(request); };
  const FastCgiResult result = runFastCgiRequest(connection.socket.get(), parameters, *body, output, options);
  output.flushErrorLine();

  if (output.aborted()) {
    answerError(response, 500, "Internal Server Error: the page was abandoned with the Escape key.");
  } else if (output.tooMuch()) {
    answerError(response, 500, "Internal Server Error: the page wrote more than any answer may hold.");
  } else if (result.outcome == FastCgiOutcome::Completed) {
    endServingProcess(output.answer().servingProcess(), connection.lease.masterPid());
    output.answer().finish(request.host, response);
    // PHP makes no body for HEAD, so no length can be told.
    if (request.command == "HEAD") response.omitContentLength = true;
  } else if (result.outcome == FastCgiOutcome::Abandoned) {
    answerError(response, 500, "Internal Server Error: the client went away.");
  } else {
    if (!result.failure.empty()) log_.append(result.failure);
    answerError(response, 500, "Internal Server Error: PHP ended before it had answered.");
  }
}

}  // namespace pagewick::request

#include "http/session.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace pagewick::http {
namespace {

enum class Outcome {
  Kept,           // answered, and the connection waits for the next request
  Answered,       // answered, and the connection ends; the request was read whole
  EndedUnwhole,   // refused or given up before its end: what still comes is drained
};

// Tells `report` of one answer.
class AnswerTeller {
 public:
  AnswerTeller(const AnswerReport& report, const Connection& connection)
      : report_(report), connection_(connection) {}
  void tell(const Request& request, int status, std::uint64_t bodyBytes, bool sentWhole) const noexcept {
    if (!report_) return;
    try {
      target_ = request.rawPath;
      if (!request.query.empty()) target_.append("?").append(request.query);
      report_({began_, connection_.remoteEnd(), status, request.method, target_,
               std::string_view(target_).substr(target_.size() - request.query.size()),
               std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_), bodyBytes, sentWhole});
    } catch (...) {
      // Memory: the line is lost, the answer is not.
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  const AnswerReport& report_;
  const Connection& connection_;
  const std::chrono::system_clock::time_point began_ = std::chrono::system_clock::now();
  const Clock::time_point started_ = Clock::now();
  mutable std::string target_;
};

Outcome serveOne(Connection& connection, const Router& router, const ReadLimits& limits, bool mayKeep,
                 platform::Diagnostics& diagnostics, const AnswerReport& report) {
  const AnswerTeller teller(report, connection);
  // Decided from the head, whether or not a body comes, and kept to the answer.
  std::unique_ptr<RequestRoute> route;
  ReadResult read = connection.readRequest(limits, [&](const Request& head) {
    route = router(head);
    return route->wantsBody();
  });
  if (read.kind == ReadResult::Kind::Rejected) {
    const bool sent = connection.writeStatus(read.status, read.text);
    teller.tell(read.request, read.status, read.text.size() + 1, sent);
  }
  if (read.kind != ReadResult::Kind::Request) return Outcome::EndedUnwhole;

  connection.beginAnswer();
  if (connection.serverStopping()) {
    // Read as the server began to stop (a pipelined request taken from the buffer, say):
    // the stop may have closed the socket already, so it is not run for an answer that
    // could not arrive. Marked answering first, then asked, as stop() does the other way.
    connection.endAnswer();
    return Outcome::EndedUnwhole;
  }
  Response response;
  try {
    if (!route) route = router(read.request);
    route->answer(read.request, connection, response);
  } catch (const std::exception& e) {
    diagnostics.report(platform::Severity::Fault, platform::Source::Server,
                       std::string("a request could not be answered: ") + e.what());
    response = Response{};
    response.status = 500;
  }
  // The body's disk space goes back before the answer goes out: a slow reader must not
  // keep it from others.
  read.request.bodyFile.reset();
  connection.releaseBody();
  AnswerFraming framing{read.request.method == "HEAD",
                        mayKeep && read.request.keepAlive && !connection.serverStopping()};
  const bool sent = connection.writeResponse(response, framing);
  connection.endAnswer();
  teller.tell(read.request, response.status, framing.bodyBytes, sent);
  // Seen stopping only now: the answer said it kept the connection, but it closes, which a
  // client must expect of any kept connection.
  return sent && framing.keepOpen && !connection.serverStopping() ? Outcome::Kept : Outcome::Answered;
}

}  // namespace

void runSession(Connection& connection, const Router& router, const ReadLimits& limits,
                const KeepAliveBounds& keepAlive, platform::Diagnostics& diagnostics,
                const AnswerReport& report) noexcept {
  try {
    const std::size_t bound = keepAlive.idleWait ? keepAlive.requestsPerConnection : 1;
    Outcome outcome = Outcome::Kept;
    for (std::size_t served = 0; outcome == Outcome::Kept; ++served) {
      if (served > 0 && !connection.waitForNextRequest(keepAlive.idleWait())) break;
      outcome = serveOne(connection, router, limits, served + 1 < bound, diagnostics, report);
    }
    connection.finish(outcome != Outcome::EndedUnwhole);
  } catch (const std::exception& e) {
    // Memory, most likely: the connection closes unanswered, the server goes on.
    diagnostics.report(platform::Severity::Fault, platform::Source::Server,
                       std::string("a connection was closed unanswered: ") + e.what());
  }
}

}  // namespace pagewick::http

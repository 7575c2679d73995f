#include "http/session.h"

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

Outcome serveOne(Connection& connection, const Router& router, const ReadLimits& limits, bool mayKeep,
                 platform::Diagnostics& diagnostics) {
  // Decided from the head, whether or not a body comes, and kept to the answer.
  std::unique_ptr<RequestRoute> route;
  ReadResult read = connection.readRequest(limits, [&](const Request& head) {
    route = router(head);
    return route->wantsBody();
  });
  if (read.kind == ReadResult::Kind::Rejected) connection.writeStatus(read.status, read.text);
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
  // Seen stopping only now: the answer said it kept the connection, but it closes, which a
  // client must expect of any kept connection.
  return sent && framing.keepOpen && !connection.serverStopping() ? Outcome::Kept : Outcome::Answered;
}

}  // namespace

void runSession(Connection& connection, const Router& router, const ReadLimits& limits,
                const KeepAliveBounds& keepAlive, platform::Diagnostics& diagnostics) noexcept {
  try {
    const std::size_t bound = keepAlive.idleWait ? keepAlive.requestsPerConnection : 1;
    Outcome outcome = Outcome::Kept;
    for (std::size_t served = 0; outcome == Outcome::Kept; ++served) {
      if (served > 0 && !connection.waitForNextRequest(keepAlive.idleWait())) break;
      outcome = serveOne(connection, router, limits, served + 1 < bound, diagnostics);
    }
    connection.finish(outcome != Outcome::EndedUnwhole);
  } catch (const std::exception& e) {
    // Memory, most likely: the connection closes unanswered, the server goes on.
    diagnostics.report(platform::Severity::Fault, platform::Source::Server,
                       std::string("a connection was closed unanswered: ") + e.what());
  }
}

}  // namespace pagewick::http

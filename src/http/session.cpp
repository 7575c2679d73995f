#include "http/session.h"

#include <exception>
#include <memory>
#include <string>

namespace pagewick::http {

void runSession(Connection& connection, const Router& router, const ReadLimits& limits,
                platform::Diagnostics& diagnostics) noexcept {
  try {
    // Decided from the head, whether or not a body comes, and kept to the answer.
    std::unique_ptr<RequestRoute> route;
    ReadResult read = connection.readRequest(limits, [&](const Request& head) {
      route = router(head);
      return route->wantsBody();
    });
    if (read.kind == ReadResult::Kind::Request) {
      connection.beginAnswer();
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
      connection.writeResponse(response, read.request.method == "HEAD");
    } else if (read.kind == ReadResult::Kind::Rejected) {
      connection.writeStatus(read.status, read.text);
    }
    connection.finish(read.kind == ReadResult::Kind::Request);
  } catch (const std::exception& e) {
    // Memory, most likely: the connection closes unanswered, the server goes on.
    diagnostics.report(platform::Severity::Fault, platform::Source::Server,
                       std::string("a connection was closed unanswered: ") + e.what());
  }
}

}  // namespace pagewick::http

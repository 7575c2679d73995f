#pragma once
// What the server does with one request, decided once from its head and kept to its
// answer. A session asks its router as soon as the head is read, reads the body or drops it
// as the route wants, and has the same route answer.
#include <functional>
#include <memory>

#include "http/client.h"
#include "http/request.h"
#include "http/response.h"

namespace pagewick::http {

class RequestRoute {
 public:
  virtual ~RequestRoute() = default;
  // Whether the body is read to be given to answer(); an unwanted one is read within the
  // same bounds and dropped, never stored.
  virtual bool wantsBody() const = 0;
  // Sets `response` for `request`, which came on `client`. Called on the connection's own
  // thread, so one slow answer holds up no other.
  virtual void answer(const Request& request, const Client& client, Response& response) = 0;
};

// Decides a request's route from its head. Called on the connection's own thread.
using Router = std::function<std::unique_ptr<RequestRoute>(const Request& head)>;

// Answers one request, as RequestRoute::answer does.
using Handler = std::function<void(const Request& request, const Client& client, Response& response)>;

// Every request to `handler`, with its body unless `wantsBody`, given the head, says no.
Router routeAllTo(Handler handler, std::function<bool(const Request& head)> wantsBody = {});

}  // namespace pagewick::http

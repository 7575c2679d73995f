#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "http/http_server.h"
#include "support/eventually.h"

namespace pagewick::http {

using test::eventually;

// Starts a server with the test's handler on a free port and stops it afterwards.
class HttpServerTest : public ::testing::Test {
 protected:
  // A handler that asks nothing of the connection.
  using RequestOnly = std::function<void(const Request&, Response&)>;
  // `wantsBody`, given a request's head, says whether its body is read for the handler.
  void serve(RequestOnly handler, ReadLimits limits = {}, ServerOptions options = {},
             std::function<bool(const Request&)> wantsBody = {}) {
    serveWithClient([handler = std::move(handler)](const Request& request, const Client&,
                                                   Response& response) { handler(request, response); },
                    limits, options, std::move(wantsBody));
  }
  void serveWithClient(Handler handler, ReadLimits limits = {}, ServerOptions options = {},
                       std::function<bool(const Request&)> wantsBody = {}) {
    serveRoutes(routeAllTo(std::move(handler), std::move(wantsBody)), limits, options);
  }
  void serveRoutes(Router router, ReadLimits limits = {}, ServerOptions options = {}) {
    server_ = std::make_unique<HttpServer>(std::move(router), limits, options);
    server_->start(0);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  unsigned short port() const { return server_->port(); }

  std::unique_ptr<HttpServer> server_;
};

}  // namespace pagewick::http

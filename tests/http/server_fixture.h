#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "http/http_server.h"

namespace pagewick::http {

// Starts a server with the test's handler on a free port and stops it afterwards.
class HttpServerTest : public ::testing::Test {
 protected:
  void serve(Handler handler, ReadLimits limits = {}, ServerOptions options = {}) {
    server_ = std::make_unique<HttpServer>(std::move(handler), limits, options);
    server_->start(0);
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  unsigned short port() const { return server_->port(); }

  std::unique_ptr<HttpServer> server_;
};

}  // namespace pagewick::http

#pragma once
// A connection for calling a handler directly: fixed ends, and a client that stays.
#include "http/client.h"

namespace pagewick::test {

class FixedClient final : public http::Client {
 public:
  const http::SocketEnd& remoteEnd() const noexcept override { return remote_; }
  http::SocketEnd localEnd() const override { return {"127.0.0.1", 8099}; }
  bool hasGone() const override { return false; }

 private:
  http::SocketEnd remote_{"127.0.0.1", 40000};
};

}  // namespace pagewick::test

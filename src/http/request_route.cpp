#include "http/request_route.h"

namespace pagewick::http {
namespace {

class HandlerRoute final : public RequestRoute {
 public:
  HandlerRoute(std::shared_ptr<const Handler> handler, bool wantsBody)
      : handler_(std::move(handler)), wantsBody_(wantsBody) {}
  bool wantsBody() const override { return wantsBody_; }
  void answer(const Request& request, const Client& client, Response& response) override {
    (*handler_)(request, client, response);
  }

 private:
  std::shared_ptr<const Handler> handler_;
  bool wantsBody_;
};

}  // namespace

Router routeAllTo(Handler handler, std::function<bool(const Request& head)> wantsBody) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  return [shared, wantsBody = std::move(wantsBody)](const Request& head) -> std::unique_ptr<RequestRoute> {
    return std::make_unique<HandlerRoute>(shared, !wantsBody || wantsBody(head));
  };
}

}  // namespace pagewick::http

#pragma once
#include <string>

#include "platform/spool_budget.h"

namespace pagewick::http {

// One end of an IPv4 connection.
struct SocketEnd {
  std::string address;
  unsigned short port = 0;
};

// The connection a request came on, as a handler may ask about it.
class Client {
 public:
  virtual ~Client() = default;
  virtual const SocketEnd& remoteEnd() const noexcept = 0;
  // The server's end. Asked only where it is needed (PHP's SERVER_ADDR and SERVER_PORT),
  // not for every plain file.
  virtual SocketEnd localEnd() const = 0;
  // The client has closed its side and will never read the answer.
  virtual bool hasGone() const = 0;

  // Where an answer held until it is sent takes its space: the server's memory and disk
  // spool budgets, each with this client's address's part. Unbounded unless the server
  // bounds them.
  struct AnswerSpace {
    platform::SpoolBudget::Share memory;
    platform::SpoolBudget::Share disk;
  };
  virtual AnswerSpace answerSpace() const { return {}; }
};

}  // namespace pagewick::http

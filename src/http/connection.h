#pragma once
#include <netinet/in.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <atomic>
#include <chrono>

#include "http/client.h"
#include "http/head_wait.h"
#include "http/request_reader.h"
#include "http/response.h"
#include "http/response_writer.h"
#include "platform/diagnostics.h"
#include "platform/spool_budget.h"
#include "platform/unique_fd.h"

namespace pagewick::http {

// One client's connection, from accept to close: it owns the socket, the bytes read and not
// used by the request yet (bounded: they hold a head or a chunk's size line at most), both
// ends' addresses, and whether the client has gone. It reads requests and writes answers;
// what an answer says is the route's.
class Connection final : public Client {
 public:
  struct Options {
    // A client that takes no byte of its answer for this long is given up.
    std::chrono::milliseconds sendStall{60000};
    // Disk space for bodies too large for memory, shared with other connections; none
    // given, a body may take what the disk has.
    platform::SpoolBudget* spoolBudget = nullptr;
    // This client address's part of it, drawn on as well; may be none.
    platform::SpoolBudget* addressSpoolBudget = nullptr;
    // Memory for bodies and answers held there, and this address's part of it; past them,
    // they go to the spool. None given, each is bounded by its own size alone.
    platform::SpoolBudget* memoryBudget = nullptr;
    platform::SpoolBudget* addressMemoryBudget = nullptr;
    // Where a failure of the connection itself is told; may be none.
    platform::Diagnostics* diagnostics = nullptr;
    // The server's word that it needs a connection back (see HeadWait); may be none.
    std::atomic<bool>* roomWanted = nullptr;
    // Set once the server stops: the answer under way is the connection's last. May be none.
    const std::atomic<bool>* serverStopping = nullptr;
  };

  // `socket` is connected and non-blocking; `peer` is its client's address when accept
  // gave it, otherwise it is asked for.
  Connection(platform::UniqueFd socket, const sockaddr_in* peer, Options options);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads the next request. Its body holds its share of the memory or spool budget until
  // the next read or the connection's end.
  ReadResult readRequest(const ReadLimits& limits, const BodyWanted& wantsBody = {});

  // Waits, between two requests, for the client's next one, for at most `idle`. True when
  // something came (the next request, or the client's close, which the read then learns);
  // false when nothing did, or when the server took the connection back to make room.
  bool waitForNextRequest(std::chrono::milliseconds idle);

  // Writes the whole answer (see http::writeResponse). False when the client went away or
  // took nothing for the stall limit.
  bool writeResponse(Response& response, AnswerFraming& framing);
  // An answer of `status` whose body is `text`, one line of plain text saying what went
  // wrong.
  bool writeStatus(int status, std::string_view text);
  // Answers `status` to a connection that is not served, without reading a request or
  // waiting for the client.
  void refuseAtOnce(int status, std::string_view text);

  // Gives the budgets back the space the last request's body took; its file is the
  // request's to close.
  void releaseBody() noexcept;

  // Lets the client read the whole answer before the socket goes. Closing with unread
  // input (a refused body, a request cut short) would reset the connection and could
  // discard the end of the answer, so what still comes is read and dropped, for at most two
  // seconds. When the request was read whole and nothing more waits, or the client has
  // closed its side already, it returns at once. A client given up is reset instead. The
  // socket is closed with the connection.
  void finish(bool requestReadWhole);

  int descriptor() const noexcept { return socket_.get(); }
  std::chrono::steady_clock::time_point opened() const noexcept { return opened_; }
  // Whether its thread is blocked waiting for more of the request's head.
  bool waitingForHead() const noexcept { return headWait_.waiting(); }
  // Closes it, from another thread, if its thread still waits for more of the head: the
  // server makes room at its cap. False when it no longer waits.
  bool closeWhileWaitingForHead() noexcept;
  // Whether a request has been read whole and is being answered: a server that stops lets
  // such a connection finish, and closes the others at once. Between the end of an answer
  // and the next request a kept connection is not answering: either the server sees that
  // and closes it, or the session sees the server stopping and closes it itself (both
  // sides store, then load, in one order).
  void beginAnswer() noexcept { answering_.store(true); }
  void endAnswer() noexcept { answering_.store(false); }
  bool answering() const noexcept { return answering_.load(); }
  bool serverStopping() const noexcept { return options_.serverStopping != nullptr && options_.serverStopping->load(); }

  const SocketEnd& remoteEnd() const noexcept override { return remote_; }
  SocketEnd localEnd() const override;
  bool hasGone() const override;
  AnswerSpace answerSpace() const override;

 private:
  platform::UniqueFd socket_;
  Options options_;
  SocketEnd remote_;
  boost::beast::flat_buffer unread_;
  std::atomic<bool> answering_{false};
  HeadWait headWait_;
  const std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  platform::SpoolBudget::Share bodySpace_;
  platform::SpoolBudget::Share bodyMemory_;
  bool givenUp_ = false;  // an answer could not be written whole
};

}  // namespace pagewick::http

#pragma once
// One FastCGI request over a connected stream socket, as a web server runs it against a
// responder such as php-cgi.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fastcgi/fastcgi_protocol.h"

namespace pagewick::fastcgi {

// The request body, sent to the application as its standard input.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills the front of `buffer` and returns how many bytes it wrote; 0 means the body has
  // ended. May block (a body read from a client's connection). Throws on failure, which
  // ends the request.
  virtual std::size_t read(std::span<char> buffer) = 0;
};

class NoBody final : public BodySource {
 public:
  std::size_t read(std::span<char>) override { return 0; }
};

// A body held in memory elsewhere; the text must outlive the request.
class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string_view body) : body_(body) {}
  std::size_t read(std::span<char> buffer) override;

 private:
  std::string_view body_;
  std::size_t sent_ = 0;
};

struct BodyReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Exactly `size` bytes read from `fd` (a file, a pipe or a client's socket) from where it
// stands. Throws BodyReadError when `fd` fails or ends before `size` bytes. The descriptor
// stays the caller's.
class DescriptorBody final : public BodySource {
 public:
  DescriptorBody(int fd, std::uint64_t size) : fd_(fd), left_(size) {}
  std::size_t read(std::span<char> buffer) override;

 private:
  int fd_;
  std::uint64_t left_;
};

// What the application's output should do next; returned by each delivery.
enum class Delivery {
  Continue,  // keep delivering
  // Deliver no more standard output and return Detached as soon as the whole body has gone
  // out, leaving the rest of the answer on the connection for the caller to read and drop,
  // so that the page runs to its end undisturbed (the Escape key). Until then standard
  // error is still delivered: it is the log's, not the answer's.
  Detach,
  // Close the connection now: the application's next write fails, as when a web client
  // goes away (ignore_user_abort decides whether the page goes on).
  Abort,
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Pieces come in the order the application wrote them, each piece as soon as it arrives.
  virtual Delivery onStdout(std::string_view bytes) = 0;
  virtual Delivery onStderr(std::string_view bytes) = 0;
};

enum class FastCgiOutcome {
  Completed,       // END_REQUEST arrived; see FastCgiResult::end
  ConnectionLost,  // the connection ended or failed before END_REQUEST (the process died)
  Aborted,         // the sink returned Delivery::Abort
  Abandoned,       // the check said Abort
  Detached,        // the sink or the check said Detach, and the whole body has gone out
};

struct FastCgiResult {
  FastCgiOutcome outcome = FastCgiOutcome::ConnectionLost;
  EndRequest end;      // meaningful for Completed
  bool bodyFullySent = false;   // every byte of the body reached the socket
  std::uint16_t requestId = 0;  // the id the request was sent under
  std::string failure;          // for ConnectionLost: what went wrong, for the log
  // For Detached, Aborted and Abandoned: what was read of the rest of the answer, for
  // readFastCgiAnswer.
  RecordReader unread;
};

struct FastCgiOptions {
  // Asked each time the socket wakes and at least every checkInterval while it is quiet:
  // Abort returns Abandoned, Detach as the sink's Detach. There is no time limit of its
  // own: a page may run as long as it likes.
  std::function<Delivery()> check;
  std::chrono::milliseconds checkInterval{200};
  // Asked along with `check`: whether the application's process has ended, while a process
  // it left behind may hold the connection open. What it sent is then read, and the
  // request ends as ConnectionLost unless END_REQUEST was among it.
  std::function<bool()> applicationEnded{};
};

// Runs one request on `socket`, a connected stream socket that stays the caller's and
// carries this request alone (the application closes it at the end). Sends
// BEGIN_REQUEST, `params` and the body, and delivers STDOUT and STDERR while it sends: an
// application may answer before it has read its input, and a writer that waited for the
// input to go out first would wait forever once both directions are full. Aborted and
// Abandoned leave the connection to the caller to close, which is what tells the
// application. Whatever the peer does is an outcome, not an exception, except a stream
// that is not FastCGI (ProtocolError); an exception from `body` or `sink` passes
// through.
FastCgiResult runFastCgiRequest(int socket, const NameValuePairs& params, BodySource& body,
                                OutputSink& sink, const FastCgiOptions& options = {});

// How far readFastCgiAnswer got.
enum class AnswerRead {
  Ended,   // END_REQUEST came: the application has finished the request
  Closed,  // the connection ended or failed first
  NotYet,  // the wait passed
};

// Reads what comes of the rest of an answer that runFastCgiRequest left (Detached, Aborted or
// Abandoned) for at most `wait`, drops its standard output and hands standard error to
// `onStderr`. `requestId` is FastCgiResult's; `unread` starts as FastCgiResult::unread and
// keeps what was read between calls.
AnswerRead readFastCgiAnswer(int socket, std::uint16_t requestId, RecordReader& unread, std::chrono::milliseconds wait,
                             const std::function<void(std::string_view)>& onStderr);

}  // namespace pagewick::fastcgi

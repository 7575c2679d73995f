#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"
#include "gateway/output_spool.h"

namespace pagewick::gateway {

// Turns what php-cgi writes on its standard output (a CGI header block, a blank line, the
// body) into the answer, as it arrives.
//
// PHP's own headers are honoured: Status, Content-Type, Set-Cookie and the rest go out as
// the page sent them; the server alone writes Content-Length, Connection and
// Transfer-Encoding. A page that sets no content type is text/html. A Location header is a
// redirect: the page's 3xx status or else 302, unless the page answered 201 Created, with
// "http://" + the request's Host taken off the front of the URL so that a page on this server
// is reached by its path. The body after the blank line is relayed byte for byte. Output that
// is no answer (an interim 1xx status, a header block past kMaxHeaderBytes) gives 502.
//
// A page that says its Content-Length has answered once that many bytes of body came: the
// answer is whole (see whole()) whatever the page does afterwards, as a browser would take it
// from any server, and what it writes past that length is no part of it. Pages flush such an
// answer on purpose before work the client should not wait for (MediaWiki's updates after
// the answer). A page that calls fastcgi_finish_request() ends its answer the same way,
// with whatever body came.
class PhpAnswer {
 public:
  // Header blocks longer than this are no header block.
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

  explicit PhpAnswer(OutputSpool spool = OutputSpool());

  // Throws SpoolError when the body cannot be held.
  void feed(std::string_view bytes);

  // Whether the answer is whole before the output has ended: the page said its length and
  // the body has reached it, or the page said its answer ends here.
  bool whole() const noexcept {
    return malformed_.empty() && inBody_ && (endedByPage_ || (declaredLength_ && bodyBytes_ == *declaredLength_));
  }
  // The page says its answer ends with what came so far (fastcgi_finish_request()). Taken
  // once its header block has come; gives whether the answer is whole now.
  bool endHere() noexcept {
    endedByPage_ = inBody_;
    return whole();
  }

  // The answer once the output has ended, or once it is whole. `host` is the request's Host.
  void finish(std::string_view host, http::Response& response);

 private:
  void parseHeaderBlock(std::string_view block);
  void appendBody(std::string_view bytes);

  bool inBody_ = false;
  bool endedByPage_ = false;
  // Why the output is no answer to pass on (502), once that is known.
  std::string malformed_;
  std::string head_;
  std::size_t headScanned_ = 0;  // where the search for the blank line goes on
  int status_ = 200;
  std::string reason_;
  std::string contentType_;
  bool hasLocation_ = false;
  std::string location_;
  std::vector<std::pair<std::string, std::string>> headers_;
  // The page's Content-Length, when it gave one, and only one value.
  std::optional<unsigned long long> declaredLength_;
  bool lengthsDiffer_ = false;
  unsigned long long bodyBytes_ = 0;
  OutputSpool body_;
};

}  // namespace pagewick::gateway

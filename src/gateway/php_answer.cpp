#include "gateway/php_answer.h"

#include "gateway/page_charset.h"

#include <algorithm>
#include <charconv>

#include "http/response_writer.h"
#include "http/error_answer.h"
#include "text/ascii.h"
#include "text/blank_line.h"

namespace pagewick::gateway {
namespace {

// A header name is a token; a value holds no control character but tab. What fails either
// test is not passed on, so that nothing a page writes can split the server's header block.
bool isToken(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool isFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// An absolute URL on this very host becomes its path; any other target stays as it is.
std::string redirectTarget(std::string_view value, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  if (value.substr(0, kScheme.size()) == kScheme && value.substr(kScheme.size(), host.size()) == host) {
    const std::string_view rest = value.substr(kScheme.size() + host.size());
    // "http://hx/" is another host than "h": the host must end where the path begins.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return std::string(rest);
  }
  return std::string(value);
}

}  // namespace

PhpAnswer::PhpAnswer(OutputSpool spool) : body_(std::move(spool)) {}

void PhpAnswer::appendBody(std::string_view bytes) {
  if (declaredLength_) bytes = bytes.substr(0, static_cast<std::size_t>(std::min<unsigned long long>(bytes.size(), *declaredLength_ - bodyBytes_)));
  body_.append(bytes);
  bodyBytes_ += bytes.size();
}

void PhpAnswer::feed(std::string_view bytes) {
  if (!malformed_.empty()) return;
  if (inBody_) {
    appendBody(bytes);
    return;
  }
  // The blank line may straddle two pieces; the search goes on where it stopped.
  head_.append(bytes);
  const text::BlankLine blank = text::findBlankLine(head_, headScanned_);
  if (!blank.found()) {
    if (head_.size() > kMaxHeaderBytes) {
      // PHP always begins with its header block: one this long is no answer to pass on,
      // and sent as a body it would show the page's cookies as text.
      malformed_ = "the page's header block is longer than 64 KiB.";
      std::string().swap(head_);
    }
    return;
  }
  parseHeaderBlock(std::string_view(head_).substr(0, blank.blockEnd));
  inBody_ = true;
  appendBody(std::string_view(head_).substr(blank.after));
  std::string().swap(head_);
}

void PhpAnswer::parseHeaderBlock(std::string_view block) {
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = text::trimBlanks(line.substr(colon + 1));
    if (!isToken(name) || !isFieldValue(value)) continue;

    if (text::equalsNoCase(name, "Status")) {
      int code = 0;
      const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), code);
      if (error == std::errc() && rest - value.data() == 3 && code >= 100 && code <= 999) {
        status_ = code;
        reason_ = std::string(text::trimBlanks(value.substr(3)));
        // An interim answer is the server's to send: from a page it would be followed by a
        // second head the client reads as the body.
        if (code < 200) malformed_ = "the page sent an interim status (" + std::to_string(code) + ") as its answer.";
      }
    } else if (text::equalsNoCase(name, "Location")) {
      hasLocation_ = true;
      location_ = std::string(value);
    } else if (text::equalsNoCase(name, "Content-Type")) {
      contentType_ = std::string(value);
    } else if (text::equalsNoCase(name, "Content-Length")) {
      // The server writes its own, from the body it sends; the page's says where that ends.
      unsigned long long length = 0;
      const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      const bool number = error == std::errc() && rest == value.data() + value.size() && !value.empty();
      if (!number || (declaredLength_ && *declaredLength_ != length)) lengthsDiffer_ = true;
      declaredLength_ = lengthsDiffer_ ? std::nullopt : std::optional<unsigned long long>(length);
    } else if (!text::equalsNoCase(name, "Connection") &&
               !text::equalsNoCase(name, "Transfer-Encoding") && !text::equalsNoCase(name, "Keep-Alive")) {
      headers_.emplace_back(name, value);
    }
  }
}

void PhpAnswer::finish(std::string_view host, http::Response& response) {
  response = http::Response{};
  if (!inBody_ && malformed_.empty()) {
    // The output ended inside its header block: the headers stand, the body is empty.
    parseHeaderBlock(head_);
    head_.clear();
  }
  if (!malformed_.empty()) {
    http::answerError(response, 502, "Bad Gateway: " + malformed_);
    return;
  }
  response.headers = std::move(headers_);
  if (!contentType_.empty()) response.contentType = std::move(contentType_);
  // PHP's own type for a page that set none: read as UTF-8 where the page is UTF-8 and names
  // no charset of its own, as PHP's built-in server and PHP-FPM send it.
  if (text::equalsNoCase(text::trimBlanks(response.contentType), "text/html")) {
    std::string copy;
    const std::string_view start = body_.front(kCharsetLookBytes, copy);
    if (readsAsUtf8(start, start.size() == body_.size())) response.contentType = "text/html; charset=UTF-8";
  }
  if (hasLocation_) {
    response.location = redirectTarget(location_, host);
    // As PHP itself decides under every server: a Location redirects (302) unless the page
    // chose a 3xx or answered 201 Created, which names the new item and keeps its body.
    if (status_ != 201) {
      response.status = status_ >= 300 && status_ < 400 ? status_ : 302;
      return;
    }
  }
  response.status = status_;
  // The server's own phrase where it has one, so that answers read alike; the page's for
  // a status the server does not know.
  if (http::reasonPhrase(status_) == "Unknown") response.reason = std::move(reason_);
  body_.moveInto(response);
}

}  // namespace pagewick::gateway

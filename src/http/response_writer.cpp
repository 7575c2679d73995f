#include "http/response_writer.h"

#include <sys/socket.h>
#include <sys/stat.h>

namespace pagewick::http {

std::string_view reasonPhrase(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

std::string formatHead(const Response& response, long long bodySize, bool keepOpen) {
  std::string head;
  head.reserve(160 + response.location.size());
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += response.reason.empty() ? reasonPhrase(response.status) : std::string_view(response.reason);
  head += "\r\nContent-Type: ";
  head += response.contentType;
  head += "\r\n";
  if (!response.location.empty()) {
    head += "Location: ";
    head += response.location;
    head += "\r\n";
  }
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (bodySize >= 0) {
    head += "Content-Length: ";
    head += std::to_string(bodySize);
    head += "\r\n";
  }
  // Said in either case, for HTTP/1.0 clients, which close unless told otherwise.
  head += keepOpen ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

bool writeResponse(SocketWriter& writer, Response& response, AnswerFraming& framing) {
  const platform::UniqueFd stream = std::move(response.contentStream);
  long long bodySize = -1;
  if (stream) {
    struct stat st {};
    if (response.contentStreamSize >= 0) {
      bodySize = response.contentStreamSize;
    } else if (::fstat(stream.get(), &st) == 0) {
      bodySize = st.st_size - response.contentStreamOffset;
    }
  } else {
    // An empty body says so too: on a kept connection the client would otherwise wait for
    // the close to learn where it ends.
    bodySize = static_cast<long long>(response.contentText.size());
  }

  // These statuses never carry a body (RFC 9110, 6.4.1): neither one nor its length goes out,
  // whatever the handler held.
  const bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
  if (bodyless) {
    bodySize = -1;
  } else if (bodySize < 0) {
    framing.keepOpen = false;  // the close alone ends the body
  }
  std::string head = formatHead(response, bodySize, framing.keepOpen);
  if (framing.headOnly || bodyless) return writer.send(head);
  framing.bodyBytes = bodySize > 0 ? static_cast<std::uint64_t>(bodySize) : 0;
  if (stream) {
    // MSG_MORE lets the head and the start of the file share a packet.
    return writer.send(head, bodySize > 0 ? MSG_MORE : 0) &&
           (bodySize <= 0 || writer.sendFile(stream.get(), response.contentStreamOffset, bodySize));
  }
  return writer.send(head, std::string_view(response.contentText));
}

}  // namespace pagewick::http

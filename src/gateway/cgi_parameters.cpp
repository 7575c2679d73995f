#include "gateway/cgi_parameters.h"

#include <algorithm>
#include <unordered_map>

#include "text/ascii.h"

namespace pagewick::gateway {
namespace {

bool isCgiHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::string cgiName(std::string_view headerName) {
  std::string name = "HTTP_" + text::toUpperAscii(headerName);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// The host of a Host value without its port; a bracketed IPv6 address keeps its brackets.
std::string hostWithoutPort(std::string_view host) {
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

void addHeaders(const http::Request& request, CgiParameters& out) {
  // Where each name already stands, so that many headers cost in proportion to their number.
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(request.headers.size());
  for (const auto& [field, value] : request.headers) {
    if (!isCgiHeaderName(field) || text::equalsNoCase(field, "Proxy") || text::equalsNoCase(field, "Content-Type") ||
        text::equalsNoCase(field, "Content-Length")) {
      continue;
    }
    std::string name = cgiName(field);
    const auto [found, added] = at.try_emplace(name, out.size());
    if (added) {
      out.emplace_back(std::move(name), value);
    } else {
      // Repeated fields are one list; cookies are joined as a Cookie header joins them.
      std::string& joined = out[found->second].second;
      joined += text::equalsNoCase(field, "Cookie") ? "; " : ", ";
      joined += value;
    }
  }
}

}  // namespace

CgiParameters cgiParameters(const http::Request& request, const http::SocketEnd& remote, const http::SocketEnd& local,
                            const PageCall& call) {
  CgiParameters out;
  out.reserve(24 + request.headers.size());
  out.emplace_back("GATEWAY_INTERFACE", "CGI/1.1");
  out.emplace_back("SERVER_SOFTWARE", "Pagewick");
  out.emplace_back("SERVER_PROTOCOL", request.protocol);
  // PHP makes no body for HEAD, so no Content-Length could be told: it runs the page as
  // GET, the dispatcher tells the page the method is HEAD, and the server sends no body. A
  // debug worker has no dispatcher: there the page runs as HEAD, and the answer goes without
  // the length, as HTTP allows for HEAD.
  out.emplace_back("REQUEST_METHOD", request.method == "HEAD" && call.dispatcher ? "GET" : request.method);
  out.emplace_back("QUERY_STRING", request.query);
  out.emplace_back("REQUEST_URI", request.rawPath + (request.query.empty() ? "" : "?" + request.query));
  out.emplace_back("SCRIPT_NAME", call.scriptName);
  if (call.dispatcher) {
    out.emplace_back(kDispatcherScriptName, call.scriptName);
    out.emplace_back(kDispatcherPathInfo, call.pathInfo);
  }
  if (!call.pathInfo.empty()) {
    out.emplace_back("PATH_INFO", call.pathInfo);
    out.emplace_back("PATH_TRANSLATED", call.documentRoot + call.pathInfo);
  }
  out.emplace_back("SCRIPT_FILENAME", call.page);
  out.emplace_back("DOCUMENT_ROOT", call.documentRoot);
  out.emplace_back("SERVER_NAME", request.host.empty() ? local.address : hostWithoutPort(request.host));
  out.emplace_back("SERVER_ADDR", local.address);
  out.emplace_back("SERVER_PORT", std::to_string(local.port));
  out.emplace_back("REMOTE_ADDR", remote.address);
  out.emplace_back("REMOTE_PORT", std::to_string(remote.port));
  // php-cgi as Debian configures it (cgi.force_redirect) runs only what a server hands it.
  out.emplace_back("REDIRECT_STATUS", "200");
  if (request.bodySize > 0 || request.method == "POST") {
    out.emplace_back("CONTENT_LENGTH", std::to_string(request.bodySize));
  }
  if (const std::string* type = request.header("Content-Type")) out.emplace_back("CONTENT_TYPE", *type);
  addHeaders(request, out);
  if (!call.dispatcher) return out;
  const std::string_view argument = call.argument;
  out.emplace_back(kDispatcherArgument, argument.substr(0, kDispatcherArgumentPiece));
  for (std::size_t at = kDispatcherArgumentPiece, piece = 1; at < argument.size(); at += kDispatcherArgumentPiece, ++piece) {
    out.emplace_back(std::string(kDispatcherArgument) + "_" + std::to_string(piece),
                     argument.substr(at, kDispatcherArgumentPiece));
  }
  if (!call.edited.empty()) out.emplace_back(kDispatcherEdited, call.edited);
  if (call.relinked) out.emplace_back(kDispatcherRelinked, "1");
  if (!call.answerEnd.empty()) out.emplace_back(kDispatcherAnswerEnd, call.answerEnd);
  if (call.userIni) out.emplace_back(kDispatcherUserIni, "1");
  return out;
}

}  // namespace pagewick::gateway

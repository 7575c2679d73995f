#include "site/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string_view>

#include "http/error_answer.h"
#include "http/this_machine.h"
#include "site/content_types.h"
#include "site/file_answer.h"
#include "site/path_mapping.h"
#include "site/url_mapping.h"

namespace pagewick::site {
namespace {

// Opening failed: a missing file (or a folder on the way that is missing or no folder) is
// 404; anything else the server could not read.
void answerOpenFailure(http::Response& response, int error) {
  if (error == ENOENT || error == ENOTDIR || error == 0) {
    http::answerError(response, 404, "Not Found: no such file in the document root.");
  } else {
    http::answerError(response, 500, "Internal Server Error: the file cannot be read.");
  }
}

// Plain files answer what reads them; other methods are for pages.
bool readsAFile(std::string_view method) { return method == "GET" || method == "HEAD" || method == "POST"; }

void serveFile(const http::Request& request, const std::string& path, const std::string& fileName,
               http::Response& response) {
  // Shared reading: overlapping requests for one file all get it.
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    answerOpenFailure(response, errno);
    return;
  }
  struct stat st {};
  // A folder, a device or a pipe is no file to send (O_NONBLOCK keeps a pipe from blocking
  // the open).
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    http::answerError(response, 500, "Internal Server Error: the path is no file.");
    return;
  }
  answerWithFile(request, std::move(file), st, contentTypeFor(fileName), response);
}

}  // namespace

// One request's destination, as its head decided it.
class RequestHandler::Route final : public http::RequestRoute {
 public:
  enum class Kind {
    AboutServer,  // OPTIONS *
    OutOfRoot,
    Hidden,
    ForeignHost,
    Target,  // `target` says where
  };

  Route(RequestHandler& handler, Kind kind, LocalNames::Kind host, UrlTarget target = {})
      : handler_(handler), kind_(kind), host_(host), target_(std::move(target)) {}

  // A missing page's command line is logged all the same, with the values it was sent.
  bool wantsBody() const override {
    return kind_ == Kind::Target &&
           (target_.kind == UrlTarget::Kind::Page ||
            (target_.kind == UrlTarget::Kind::Missing && namesPhpPage(target_.fileName)));
  }

  void answer(const http::Request& request, const http::Client& client, http::Response& response) noexcept override {
    try {
      if (handler_.log_.lineCount() > kLogLineLimit) handler_.log_.clear();
      answerFor(request, client, response);
    } catch (const std::exception& e) {
      // Whatever failed unexpectedly (memory, the log), the client learns that it failed; a
      // half-made answer would pass for a page.
      try {
        handler_.diagnostics_.report(platform::Severity::Fault, platform::Source::Site,
                                     std::string("a request could not be handled: ") + e.what());
        http::answerError(response, 500, "Internal Server Error: the request could not be handled.");
      } catch (const std::bad_alloc&) {
        response.status = 500;  // not even the text fits: the status alone
      }
    }
  }

 private:
  void answerFor(const http::Request& request, const http::Client& client, http::Response& response) {
    switch (kind_) {
      case Kind::AboutServer:
        // Asked about the server itself, not a resource: every method reaches a page.
        http::answerError(response, 200, "OK: pages take any method; plain files take GET, HEAD and POST.");
        response.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
        return;
      case Kind::OutOfRoot:
        http::answerError(response, 500, "Internal Server Error: the path leads out of the document root.");
        return;
      case Kind::Hidden:
        http::answerError(response, 404, "Not Found: hidden files are not served.");
        return;
      case Kind::ForeignHost:
        http::answerError(response, 403,
                          handler_.names_.refusal(handler_.names_.classify(request.host) == LocalNames::Kind::Foreign
                                                      ? request.host
                                                      : request.targetHost));
        return;
      case Kind::Target:
        break;
    }
    switch (target_.kind) {
      case UrlTarget::Kind::Page:
        handler_.runner_.run(request, client,
                             {target_.filePath, target_.scriptName, target_.pathInfo, fromTheDeveloper(client)},
                             response);
        return;
      case UrlTarget::Kind::File:
        if (!readsAFile(request.method)) {
          http::answerError(response, 405, "Method Not Allowed: a file is read with GET, HEAD or POST.");
          response.headers.emplace_back("Allow", "GET, HEAD, POST");
          return;
        }
        serveFile(request, target_.filePath, target_.fileName, response);
        return;
      case UrlTarget::Kind::FolderRedirect: {
        // Named with its final "/", the folder's page finds its relative links.
        std::string location = folderLocation(request.rawPath);
        if (!request.query.empty()) location.append("?").append(request.query);
        http::answerError(response, 301, "Moved Permanently: a folder is named with its final \"/\".");
        response.redirect(location);
        response.status = 301;
        return;
      }
      case UrlTarget::Kind::Missing:
        if (namesPhpPage(target_.fileName)) handler_.runner_.logCommandLine(request, target_.filePath);
        answerOpenFailure(response, target_.error);
        return;
    }
  }

  // A client on this machine that used one of its names: the developer at their browser,
  // not another host, nor a page that rebound a name of its own to this machine.
  bool fromTheDeveloper(const http::Client& client) const {
    return http::isThisMachine(client.remoteEnd().address) &&
           (host_ == LocalNames::Kind::ThisMachine || host_ == LocalNames::Kind::LoopbackLiteral);
  }

  RequestHandler& handler_;
  Kind kind_;
  LocalNames::Kind host_;
  UrlTarget target_;
};

RequestHandler::RequestHandler(std::string docRoot, gateway::PhpRunner& runner, gateway::Log& log,
                               platform::Diagnostics& diagnostics, LocalNames& names)
    : docRoot_(documentFolder(docRoot)), runner_(runner), log_(log), diagnostics_(diagnostics), names_(names) {}

std::unique_ptr<http::RequestRoute> RequestHandler::route(const http::Request& head) {
  const LocalNames::Kind host = names_.classify(head.host);
  // A full URL's host counts as much as the Host header: either may be what a page reads.
  if (host == LocalNames::Kind::Foreign ||
      (!head.targetHost.empty() && names_.classify(head.targetHost) == LocalNames::Kind::Foreign))
    return std::make_unique<Route>(*this, Route::Kind::ForeignHost, LocalNames::Kind::Foreign);
  if (head.method == "OPTIONS" && head.rawPath == "*")
    return std::make_unique<Route>(*this, Route::Kind::AboutServer, host);
  if (climbsOutOfRoot(head.document)) return std::make_unique<Route>(*this, Route::Kind::OutOfRoot, host);
  if (namesHiddenFile(head.document)) return std::make_unique<Route>(*this, Route::Kind::Hidden, host);
  return std::make_unique<Route>(*this, Route::Kind::Target, host, resolveUrl(head.document, docRoot_));
}

void RequestHandler::handle(const http::Request& request, const http::Client& client, http::Response& response) {
  route(request)->answer(request, client, response);
}

}  // namespace pagewick::site

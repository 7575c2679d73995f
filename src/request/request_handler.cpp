#include "request/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <new>

#include "request/content_types.h"
#include "request/error_answer.h"
#include "request/file_answer.h"
#include "request/path_mapping.h"
#include "request/url_mapping.h"

namespace pagewick::request {

namespace {

// Opening failed: a missing file (or a folder on the way that is missing or no folder) is
// 404; anything else the server could not read.
void answerOpenFailure(http::Response& response, int error) {
  if (error == ENOENT || error == ENOTDIR || error == 0) {
    answerError(response, 404, "Not Found: no such file in the document root.");
  } else {
    answerError(response, 500, "Internal Server Error: the file cannot be read.");
  }
}

}  // namespace

namespace {

// Plain files answer what reads them; other methods are for pages.
bool readsAFile(std::string_view method) { return method == "GET" || method == "HEAD" || method == "POST"; }

}  // namespace

RequestHandler::RequestHandler(std::string docRoot, PhpRunner& runner, Log& log)
    : docRoot_(documentFolder(docRoot)), runner_(runner), log_(log) {}

bool RequestHandler::wantsBody(const http::Request& head) const {
  if (climbsOutOfRoot(head.document) || namesHiddenFile(head.document)) return false;
  const UrlTarget target = resolveUrl(head.document, docRoot_);
  // A missing page's command line is logged all the same, with the values it was sent.
  return target.kind == UrlTarget::Kind::Page ||
         (target.kind == UrlTarget::Kind::Missing && namesPhpPage(target.fileName));
}

void RequestHandler::handle(const http::Request& request, const http::Client& client,
                            http::Response& response) noexcept {
  try {
    if (log_.lineCount() > kLogLineLimit) log_.clear();

    if (request.method == "OPTIONS" && request.rawPath == "*") {
      // Asked about the server itself, not a resource: every method reaches a page.
      answerError(response, 200, "OK: pages take any method; plain files take GET, HEAD and POST.");
      response.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
      return;
    }
    if (climbsOutOfRoot(request.document)) {
      answerError(response, 500, "Internal Server Error: the path leads out of the document root.");
      return;
    }
    if (namesHiddenFile(request.document)) {
      answerError(response, 404, "Not Found: hidden files are not served.");
      return;
    }
    const UrlTarget target = resolveUrl(request.document, docRoot_);
    switch (target.kind) {
      case UrlTarget::Kind::Page:
        runner_.run(request, client, {target.filePath, target.scriptName, target.pathInfo}, response);
        return;
      case UrlTarget::Kind::File:
        if (!readsAFile(request.method)) {
          answerError(response, 405, "Method Not Allowed: a file is read with GET, HEAD or POST.");
          response.headers.emplace_back("Allow", "GET, HEAD, POST");
          return;
        }
        serveFile(request, target.filePath, target.fileName, response);
        return;
      case UrlTarget::Kind::FolderRedirect: {
        // Named with its final "/", the folder's page finds its relative links.
        std::string location = folderLocation(request.rawPath);
        if (!request.query.empty()) location.append("?").append(request.query);
        answerError(response, 301, "Moved Permanently: a folder is named with its final \"/\".");
        response.redirect(location);
        response.status = 301;
        return;
      }
      case UrlTarget::Kind::Missing:
        if (namesPhpPage(target.fileName)) runner_.logCommandLine(request, target.filePath);
        answerOpenFailure(response, target.error);
        return;
    }
  } catch (const std::exception& e) {
    // Whatever failed unexpectedly (memory, the log), the client learns that it failed; a
    // half-made answer would pass for a page.
    try {
      std::cerr << "a request could not be handled: " << e.what() << std::endl;
      answerError(response, 500, "Internal Server Error: the request could not be handled.");
    } catch (const std::bad_alloc&) {
      response.status = 500;  // not even the text fits: the status alone
    }
  }
}

void RequestHandler::serveFile(const http::Request& request, const std::string& path, const std::string& fileName,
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
    answerError(response, 500, "Internal Server Error: the path is no file.");
    return;
  }
  answerWithFile(request, std::move(file), st, contentTypeFor(fileName), response);
}

}  // namespace pagewick::request

#include "request/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "request/content_types.h"
#include "request/error_answer.h"
#include "request/file_answer.h"
#include "request/path_mapping.h"

namespace pagewick::request {

namespace {

// Opening failed: a missing file (or a folder on the way that is missing or no folder) is
// 404; anything else the server could not read.
void answerOpenFailure(http::Response& response, int error) {
  if (error == ENOENT || error == ENOTDIR) {
    answerError(response, 404, "Not Found: no such file in the document root.");
  } else {
    answerError(response, 500, "Internal Server Error: the file cannot be read.");
  }
}

}  // namespace

RequestHandler::RequestHandler(std::string docRoot, PhpRunner& runner, Log& log)
    : docRoot_(absoluteFolder(docRoot)), runner_(runner), log_(log) {}

void RequestHandler::handle(const http::Request& request, http::Response& response) noexcept {
  try {
    if (log_.lineCount() > kLogLineLimit) log_.clear();

    const auto mapped = mapDocument(request.document, docRoot_);
    if (!mapped) {
      answerError(response, 500, "Internal Server Error: the request names no file.");
      return;
    }
    if (climbsOutOfRoot(*mapped)) {
      answerError(response, 500, "Internal Server Error: the path leads out of the document root.");
      return;
    }
    const std::string path = osPath(mapped->filePath);
    if (mapped->php) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        answerOpenFailure(response, errno);
      } else if (!S_ISREG(st.st_mode)) {
        answerError(response, 500, "Internal Server Error: the path is no file.");
      } else {
        servePhp(request, path, response);
      }
    } else {
      serveFile(request, path, mapped->fileName, response);
    }
  } catch (...) {
    // Whatever failed unexpectedly (memory, the log), the client learns that it failed; a
    // half-made answer would pass for a page.
    try {
      answerError(response, 500, "Internal Server Error: the request could not be handled.");
    } catch (...) {
      response.status = 500;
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

void RequestHandler::servePhp(const http::Request& request, const std::string& filePath,
                              http::Response& response) {
  std::string httpPath = "http://" + request.host + request.document;
  if (!request.unparsedParams.empty()) httpPath += "?" + request.unparsedParams;
  runner_.run(request, filePath, httpPath, response);
}

}  // namespace pagewick::request

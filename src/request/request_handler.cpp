#include "request/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "request/content_types.h"
#include "request/path_mapping.h"
#include "request/php_output.h"

namespace pagewick::request {

RequestHandler::RequestHandler(std::string docRoot, PhpRunner& runner, Log& log)
    : docRoot_(std::move(docRoot)), resolvedRoot_(resolveRoot(docRoot_)), runner_(runner), log_(log) {}

void RequestHandler::httpCommandGet(const http::Request& request, http::Response& response) noexcept {
  try {
    if (log_.lineCount() > kLogLineLimit) log_.clear();

    const auto mapped = mapDocument(request.document, docRoot_);
    std::optional<std::string> resolved;
    if (mapped) {
      resolved = resolvedRoot_ ? resolveBelowResolvedRoot(*mapped, *resolvedRoot_) : resolveBelowRoot(*mapped, docRoot_);
    }
    if (!resolved) {
      response.status = 500;
      return;
    }
    if (mapped->php) {
      struct stat st {};
      if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        response.status = 500;
        return;
      }
      servePhp(request, osPath(mapped->filePath), response);
    } else {
      serveFile(*resolved, mapped->fileName, response);
    }
  } catch (...) {
    // The answer is the response as it stands; the server goes on.
  }
}

void RequestHandler::serveFile(const std::string& resolvedPath, const std::string& fileName,
                               http::Response& response) {
  // Shared reading: overlapping requests for one file all get it.
  platform::UniqueFd file(::open(resolvedPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  // A folder, a device or a pipe is no file to send (O_NONBLOCK keeps a pipe from blocking
  // the open).
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    response.status = 500;
    return;
  }
  response.contentStream = std::move(file);
  response.contentStreamSize = st.st_size;
  response.contentType = contentTypeFor(fileName);
  response.status = 200;
}

void RequestHandler::servePhp(const http::Request& request, const std::string& filePath,
                              http::Response& response) {
  std::string httpPath = "http://" + request.host + request.document;
  if (!request.unparsedParams.empty()) httpPath += "?" + request.unparsedParams;

  OutputList output;
  switch (runner_.RunPhp(output, filePath, request.unparsedParams, request.command, httpPath)) {
    case PhpRunOutcome::Completed:
    case PhpRunOutcome::Unexpected:
      ApplyPhpOutput(output, request.host, response);
      return;
    case PhpRunOutcome::TooLong:
      response.status = 413;
      response.contentText = "The request's parameters are too long to hand to PHP.";
      return;
    case PhpRunOutcome::Aborted:
    case PhpRunOutcome::TooMuch:
    case PhpRunOutcome::PipeFailed:
    case PhpRunOutcome::SpawnFailed:
      response.status = 500;
      return;
  }
}

}  // namespace pagewick::request

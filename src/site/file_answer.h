#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "platform/unique_fd.h"

namespace pagewick::site {

// A byte range of a file: `length` bytes from `first`.
struct ByteRange {
  long long first = 0;
  long long length = 0;
};

// The one range a "Range: bytes=..." value asks of a file of `size` bytes: "a-b", "a-" or
// "-n". Nothing when the value is no single byte range (the whole file is sent then);
// a range of length -1 when it lies outside the file (416).
std::optional<ByteRange> requestedRange(std::string_view value, long long size);

// The validators of a file: its modification time as an HTTP date, and a strong entity tag
// from its identity, size and modification time.
std::string httpDate(const struct timespec& time);
std::string entityTag(const struct stat& st);

// Answers with an open regular file: caching validators (304 for a matching
// If-None-Match or If-Modified-Since), and one byte range (206, or 416 outside the file).
// The browser is told to ask again each time, so that an edited file shows at once.
void answerWithFile(const http::Request& request, platform::UniqueFd file, const struct stat& st,
                    std::string contentType, http::Response& response);

}  // namespace pagewick::site

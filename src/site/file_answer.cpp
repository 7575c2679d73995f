#include "site/file_answer.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "text/ascii.h"

namespace pagewick::site {
namespace {

std::optional<long long> wholeNumber(std::string_view text) {
  long long value = 0;
  if (text.empty()) return {};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return {};
  return value;
}

// The seconds of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form browsers send.
std::optional<std::time_t> parseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return {};
  return ::timegm(&tm);
}

// Whether an If-None-Match list names the tag; "W/" tags compare weakly, as the header
// asks.
bool tagListMatches(std::string_view list, std::string_view tag) {
  if (text::trimBlanks(list) == "*") return true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = text::trimBlanks(list.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == tag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool notModified(const http::Request& request, const struct stat& st, const std::string& tag) {
  if (const std::string* noneMatch = request.header("If-None-Match")) return tagListMatches(*noneMatch, tag);
  if (const std::string* since = request.header("If-Modified-Since")) {
    const auto time = parseHttpDate(std::string(text::trimBlanks(*since)));
    return time && st.st_mtim.tv_sec <= *time;
  }
  return false;
}

// An If-Range that no longer names this file's version means the whole file.
bool rangeStillApplies(const http::Request& request, const std::string& tag, const std::string& modified) {
  const std::string* ifRange = request.header("If-Range");
  if (ifRange == nullptr) return true;
  const std::string_view value = text::trimBlanks(*ifRange);
  return value == tag || value == modified;
}

}  // namespace

std::optional<ByteRange> requestedRange(std::string_view value, long long size) {
  value = text::trimBlanks(value);
  if (!text::startsWithNoCase(value, "bytes=")) return {};
  value = text::trimBlanks(value.substr(6));
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return {};
  const std::string_view from = text::trimBlanks(value.substr(0, dash));
  const std::string_view to = text::trimBlanks(value.substr(dash + 1));
  constexpr ByteRange kOutside{0, -1};
  if (from.empty()) {
    const auto suffix = wholeNumber(to);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return kOutside;
    const long long length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  const auto first = wholeNumber(from);
  if (!first) return {};
  long long last = size - 1;
  if (!to.empty()) {
    const auto given = wholeNumber(to);
    if (!given || *given < *first) return {};
    last = std::min(*given, size - 1);
  }
  if (*first >= size) return kOutside;
  return ByteRange{*first, last - *first + 1};
}

std::string httpDate(const struct timespec& time) {
  std::tm tm{};
  ::gmtime_r(&time.tv_sec, &tm);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text, n);
}

std::string entityTag(const struct stat& st) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_ino),
                              static_cast<unsigned long long>(st.st_size),
                              static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  return std::string(text, static_cast<std::size_t>(n));
}

void answerWithFile(const http::Request& request, platform::UniqueFd file, const struct stat& st,
                    std::string contentType, http::Response& response) {
  const std::string tag = entityTag(st);
  const std::string modified = httpDate(st.st_mtim);
  response.contentType = std::move(contentType);
  response.headers = {{"Last-Modified", modified}, {"ETag", tag}, {"Cache-Control", "no-cache"},
                      {"Accept-Ranges", "bytes"}};
  if (notModified(request, st, tag)) {
    response.status = 304;
    return;
  }

  const std::string* range = request.header("Range");
  const auto wanted = range != nullptr && rangeStillApplies(request, tag, modified)
                          ? requestedRange(*range, st.st_size)
                          : std::nullopt;
  if (wanted && wanted->length < 0) {
    response.status = 416;
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(st.st_size));
    response.contentType = "text/plain; charset=utf-8";
    response.contentText = "Range Not Satisfiable: the range lies outside the file.\n";
    return;
  }
  response.status = 200;
  response.contentStream = std::move(file);
  response.contentStreamSize = st.st_size;
  if (wanted) {
    response.status = 206;
    response.contentStreamOffset = wanted->first;
    response.contentStreamSize = wanted->length;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(wanted->first) + "-" +
                                                       std::to_string(wanted->first + wanted->length - 1) + "/" +
                                                       std::to_string(st.st_size));
  }
}

}  // namespace pagewick::site

#include "request/php_output.h"

#include <optional>

#include "text/ascii.h"

namespace pagewick::request {
namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// The value of a "Location" header line, or nothing when the line is another header.
// The name is compared without regard to case; blanks may stand around the colon.
std::optional<std::string_view> locationValue(std::string_view line) {
  constexpr std::string_view kName = "location";
  if (line.size() <= kName.size() || !text::startsWithNoCase(line, kName)) return {};
  std::string_view rest = line.substr(kName.size());
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != ':') return {};
  rest.remove_prefix(1);
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
  return rest;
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

void ApplyPhpOutput(OutputList& output, std::string_view host, http::Response& response) {
  while (!output.empty()) {
    if (output.front().empty()) {
      std::size_t size = 0;
      for (const auto& line : output) size += line.size() + 2;
      std::string body;
      body.reserve(size);
      for (const auto& line : output) body.append(line).append("\r\n");
      output.clear();
      response.status = 200;
      response.contentText = std::move(body);
      return;
    }
    const std::string line = std::move(output.front());
    output.pop_front();
    if (const auto value = locationValue(line)) {
      response.redirect(redirectTarget(*value, host));
      return;
    }
  }
  response.status = 200;
  response.contentText.clear();
}

}  // namespace pagewick::request

#include "site/request_line.h"

#include <cstdio>
#include <ctime>

#include "gateway/secret_filter.h"

namespace pagewick::site {

namespace {

// The local time of a second, as php -S writes it, made once per second per thread: under
// load thousands of lines share it.
const char* localTimeOf(std::time_t seconds) {
  thread_local std::time_t made = -1;
  thread_local char text[64] = "";
  if (seconds != made) {
    std::tm local{};
    text[0] = '\0';
    if (::localtime_r(&seconds, &local) != nullptr) std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    made = seconds;
  }
  return text;
}

}  // namespace

std::string requestLine(const http::AnsweredRequest& answered) {
  const char* when = localTimeOf(std::chrono::system_clock::to_time_t(answered.began));
  std::string target(answered.target.substr(0, answered.target.size() - answered.query.size()));
  if (!answered.query.empty()) target += gateway::filterSecrets(answered.query);
  char took[32];
  std::snprintf(took, sizeof took, "%.1f ms", static_cast<double>(answered.took.count()) / 1000.0);
  std::string line = "[" + std::string(when) + "] " + answered.client.address + ":" +
                     std::to_string(answered.client.port) + " [" + std::to_string(answered.status) + "]: " +
                     (answered.method.empty() ? std::string("-") : std::string(answered.method)) + " " +
                     (target.empty() ? std::string("-") : target) + " - " + took + ", " +
                     std::to_string(answered.bodyBytes) + " bytes";
  if (!answered.sentWhole) line += ", not all sent (the client went away)";
  return line;
}

}  // namespace pagewick::site

#include "gateway/php_command.h"

#include "gateway/logged_body.h"
#include "gateway/secret_filter.h"

namespace pagewick::gateway {

std::string dispatcherArgument(std::string_view filePath, std::string_view command, std::string_view httpPath,
                               std::string_view params) {
  std::string out;
  out.reserve(48 + filePath.size() + command.size() + httpPath.size() + params.size());
  out.append("_GX_filepath=").append(filePath);
  out.append("&_GX_cmd=").append(command);
  out.append("&_GX_httppath=").append(httpPath);
  if (!params.empty()) out.append("&").append(params);
  return out;
}

std::string requestParams(const http::Request& request, std::size_t maxBodyBytes) {
  const std::string* type = request.header("Content-Type");
  std::string params = loggedBody(request.body, type ? std::string_view(*type) : std::string_view(), maxBodyBytes);
  if (!request.query.empty()) {
    if (!params.empty()) params += '&';
    params += request.query;
  }
  return params;
}

std::string pageUrl(const http::Request& request) { return "http://" + request.host + request.document; }

std::string loggedCommandLine(std::string_view phpPath, std::string_view scriptPath, std::string_view argument,
                              const http::Request& request) {
  const std::string params = filterSecrets(requestParams(request, kLoggedBodyBytes));
  std::string logged(argument);
  if (!params.empty()) logged.append("?").append(params).append("&").append(params);
  return commandLine(phpPath, scriptPath, logged);
}

std::string quoteArgument(std::string_view argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string commandLine(std::string_view phpPath, std::string_view scriptPath, std::string_view argument) {
  std::string out(phpPath);
  out.append(" \"").append(scriptPath).append("\" ");
  out.append(quoteArgument(argument));
  return out;
}

std::string programOf(std::string_view phpPath) {
  if (phpPath.size() >= 2 && phpPath.front() == '"' && phpPath.back() == '"') {
    phpPath = phpPath.substr(1, phpPath.size() - 2);
  }
  return std::string(phpPath);
}

}  // namespace pagewick::gateway

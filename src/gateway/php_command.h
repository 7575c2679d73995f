#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace pagewick::gateway {

// The one argument the dispatcher receives:
// "_GX_filepath=F&_GX_cmd=C&_GX_httppath=H", then "&P" when P is not empty.
std::string dispatcherArgument(std::string_view filePath, std::string_view command, std::string_view httpPath,
                               std::string_view params);

// The values the log line shows: the body when it was held in memory (a body in a file is
// too big for a log line; the query still tells the request) as loggedBody shows it, at most
// `maxBodyBytes` of it, then "&" and the raw query. A line is shown cut far below the bound,
// so a bounded view shows the same and spares copying a large body for it.
std::string requestParams(const http::Request& request, std::size_t maxBodyBytes = std::string::npos);

// The URL the dispatcher's argument names: "http://", Host and the path.
std::string pageUrl(const http::Request& request);

// How much of a body the log line is built from: far more than a line shows (see
// text::displayLine), so the line reads the same as if built from the whole body.
inline constexpr std::size_t kLoggedBodyBytes = 16 * 1024;

// The command line the log shows for `request`: the dispatcher's `argument`, then the
// request's values (requestParams, with the values of fields that name secrets written as
// "[filtered]") after its URL and again as fields of their own.
std::string loggedCommandLine(std::string_view phpPath, std::string_view scriptPath, std::string_view argument,
                              const http::Request& request);

// Encloses an argument in double quotes so that the usual command-line rules give it back
// unchanged: a double quote becomes \" and backslashes before a double quote, or before
// the closing one, are doubled.
std::string quoteArgument(std::string_view argument);

// The command line as it is shown in the log: `phpPath` as it stands, the script path in
// double quotes, the quoted argument.
std::string commandLine(std::string_view phpPath, std::string_view scriptPath, std::string_view argument);

// `phpPath` without its enclosing double quotes: the program to start.
std::string programOf(std::string_view phpPath);

}  // namespace pagewick::gateway

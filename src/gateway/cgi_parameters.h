#pragma once
#include <string>
#include <utility>
#include <vector>

#include "http/client.h"
#include "http/request.h"

namespace pagewick::gateway {

using CgiParameters = std::vector<std::pair<std::string, std::string>>;

// The parameter that carries the dispatcher's argument string, the front of the one the log
// shows. php-cgi takes no parameter longer than one FastCGI record, so a long string (a long
// file path) goes in pieces: PAGEWICK_ARGUMENT, then PAGEWICK_ARGUMENT_1,
// PAGEWICK_ARGUMENT_2 and so on, to be joined in that order.
inline constexpr char kDispatcherArgument[] = "PAGEWICK_ARGUMENT";
inline constexpr std::size_t kDispatcherArgumentPiece = 32 * 1024;

// How one page is run: php-cgi runs the page's file, after the dispatcher (its
// auto_prepend_file), which checks it against the argument string and takes the method
// from it.
struct PageCall {
  std::string page;          // the page's file, as the log shows it
  std::string documentRoot;  // without a final "/"
  std::string argument;
  std::string scriptName;    // the page's own path in the URL
  std::string pathInfo;      // what follows it in the request's path
  // Through the dispatcher (its argument and the page's own SCRIPT_NAME and PATH_INFO go
  // along, and HEAD runs as GET); without it on a debug worker, php-cgi's own variables and
  // the method as sent.
  bool dispatcher = true;
  // The files edited below the document root since the worker's opcache last heard (see
  // editedParameter): the dispatcher drops them before the page is compiled. Empty for none.
  std::string edited{};
  // A folder or a link changed a moment ago: the worker forgets where paths led.
  bool relinked = false;
  // The token of the line that ends an early answer (see php/answer_end_line.h); a value of
  // this request's own, which none of its clients can know.
  std::string answerEnd{};
  // A folder from the root down to the page's holds a .user.ini: the dispatcher looks for
  // its auto_prepend_file.
  bool userIni = false;
};

// Carries PageCall::userIni (as "1").
inline constexpr char kDispatcherUserIni[] = "PAGEWICK_USER_INI";

// Carries PageCall::answerEnd to the dispatcher, which keeps it from the page's $_SERVER.
inline constexpr char kDispatcherAnswerEnd[] = "PAGEWICK_ANSWER_END";

// Carry PageCall::edited and PageCall::relinked (as "1").
inline constexpr char kDispatcherEdited[] = "PAGEWICK_EDITED";
inline constexpr char kDispatcherRelinked[] = "PAGEWICK_RELINKED";

// php-cgi derives SCRIPT_NAME and PATH_INFO itself and may move them aside, so the page's
// own values also travel in these, from which the dispatcher sets them again. No request
// header can become them: header names with "_" are never passed on.
inline constexpr char kDispatcherScriptName[] = "PAGEWICK_SCRIPT_NAME";
inline constexpr char kDispatcherPathInfo[] = "PAGEWICK_PATH_INFO";

// The request as CGI 1.1 hands it to a script: method, query and body apart, every header
// as HTTP_*, the addresses and ports of both ends. Header names that CGI cannot carry
// unambiguously (with "_" or other characters outside letters, digits and "-") are left
// out, and so is "Proxy", which would become the HTTP_PROXY that clients take for their
// proxy setting.
// `remote` is the client's end of the connection, `local` the server's.
CgiParameters cgiParameters(const http::Request& request, const http::SocketEnd& remote, const http::SocketEnd& local,
                            const PageCall& call);

}  // namespace pagewick::gateway

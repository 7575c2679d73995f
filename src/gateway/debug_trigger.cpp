#include "gateway/debug_trigger.h"

#include <string_view>

#include "text/ascii.h"

namespace pagewick::gateway {
namespace {

// Xdebug looks for XDEBUG_TRIGGER, then XDEBUG_SESSION, in the query, the body and the
// cookies; XDEBUG_SESSION_START is the older name it still takes.
bool isTrigger(std::string_view name) {
  return name == "XDEBUG_SESSION_START" || name == "XDEBUG_TRIGGER" || name == "XDEBUG_SESSION";
}

// Whether one of the names in `fields` (separated by `separator`, each "NAME" or
// "NAME=VALUE", blanks around the name allowed) is a trigger.
bool namesTrigger(std::string_view fields, char separator) {
  while (!fields.empty()) {
    const auto end = fields.find(separator);
    std::string_view field = fields.substr(0, end);
    if (isTrigger(text::trimBlanks(field.substr(0, field.find('='))))) return true;
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool asksForDebugger(const http::Request& request) {
  if (namesTrigger(request.query, '&')) return true;
  for (const auto& [name, value] : request.headers)
    if (text::equalsNoCase(name, "Cookie") && namesTrigger(value, ';')) return true;
  const std::string* type = request.header("Content-Type");
  if (type != nullptr && !request.body.empty() &&
      text::startsWithNoCase(*type, "application/x-www-form-urlencoded"))
    return namesTrigger(request.body, '&');
  return false;
}

}  // namespace pagewick::gateway

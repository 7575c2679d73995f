#include "gateway/debug_trigger.h"

#include <string_view>

#include "text/ascii.h"

namespace pagewick::gateway {
namespace {

bool isTrigger(std::string_view name, bool asCookie) {
  return name == "XDEBUG_SESSION_START" || name == "XDEBUG_TRIGGER" || (asCookie && name == "XDEBUG_SESSION");
}

// Whether one of the names in `fields` (separated by `separator`, each "NAME" or
// "NAME=VALUE", blanks around the name allowed) is a trigger.
bool namesTrigger(std::string_view fields, char separator, bool asCookie) {
  while (!fields.empty()) {
    const auto end = fields.find(separator);
    std::string_view field = fields.substr(0, end);
    if (isTrigger(text::trimBlanks(field.substr(0, field.find('='))), asCookie)) return true;
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool asksForDebugger(const http::Request& request) {
  if (namesTrigger(request.query, '&', false)) return true;
  for (const auto& [name, value] : request.headers)
    if (text::equalsNoCase(name, "Cookie") && namesTrigger(value, ';', true)) return true;
  const std::string* type = request.header("Content-Type");
  if (type != nullptr && !request.body.empty() &&
      text::startsWithNoCase(*type, "application/x-www-form-urlencoded"))
    return namesTrigger(request.body, '&', false);
  return false;
}

}  // namespace pagewick::gateway

#pragma once
// Element names as the caller gives them (CP932) and as libxml2 keeps them (UTF-8).
#include <string>
#include <string_view>

namespace pagewick::settings {

// Throws XmlError when `name` is not valid CP932.
std::string elementNameToUtf8(std::string_view name);

// As above, and also throws XmlError when `name` is no XML name: an element created with it
// would make the saved file unreadable.
std::string validElementNameToUtf8(std::string_view name);

}  // namespace pagewick::settings

#pragma once
// Element names as the caller gives them and as libxml2 keeps them: both UTF-8.
#include <string>
#include <string_view>

namespace pagewick::settings {

// Throws XmlError when `name` is not valid UTF-8.
std::string elementNameToUtf8(std::string_view name);

// As above, and also throws XmlError when `name` is no XML name: an element created with it
// would make the saved file unreadable.
std::string validElementNameToUtf8(std::string_view name);

}  // namespace pagewick::settings

#pragma once
#include <string>
#include <string_view>

namespace pagewick::site {

// The content type for a file name, from its extension: the system's /etc/mime.types, read
// once, with a few common types built in; "text/html" when the extension is unknown.
const std::string& contentTypeFor(std::string_view fileName);

}  // namespace pagewick::site

#pragma once
#include <string>
#include <string_view>

namespace pagewick::gateway {

// The page a developer sees at their own browser when a page failed with an empty 500: what
// PHP wrote on its error output for that request, escaped, and the page's file.
std::string failurePage(std::string_view pageFile, std::string_view errorOutput);

}  // namespace pagewick::gateway

#pragma once
#include <string_view>

#include "http/response.h"
#include "request/output_lines.h"

namespace pagewick::request {

// Turns PHP's output into the answer. Header lines up to the first empty line are dropped;
// a Location header becomes a redirect, with "http://" + host taken off the front of its
// value so that a page on this server is reached by its path. Otherwise the answer is 200
// with the rest of the lines, the empty one first, each ended by CR LF.
void ApplyPhpOutput(OutputList& output, std::string_view host, http::Response& response);

}  // namespace pagewick::request

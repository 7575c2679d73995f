#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pagewick::gateway {

// A request body as the log line shows it: readable, and without a secret or a file's bytes.
// `contentType` is the request's Content-Type, empty when it sent none.
// - a URL-encoded form (or a body without a type): as sent, at most `maxBytes` of it; the
//   caller filters its fields by name (filterSecrets), as for the query;
// - multipart/form-data: its fields joined as a form, text fields as name=value with the
//   value of a secret's field written as "[filtered]", file fields as
//   name=[file "FILENAME", N bytes];
// - JSON (application/json or any type ending in +json): as sent, with the value of every
//   key that names a secret written as "[filtered]", however deep;
// - anything else, or a multipart or JSON body that does not parse: "[N bytes of TYPE]".
// Nothing of the page's request changes: the page receives every byte.
std::string loggedBody(std::string_view body, std::string_view contentType, std::size_t maxBytes);

}  // namespace pagewick::gateway

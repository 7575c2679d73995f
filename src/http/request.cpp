#include "http/request.h"

#include "text/ascii.h"

namespace pagewick::http {

const std::string* Request::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (text::equalsNoCase(field, name)) return &value;
  }
  return nullptr;
}

}  // namespace pagewick::http

#pragma once
#include <string>
#include <string_view>

namespace pagewick::http {

struct DecodedTarget {
  std::string document;  // path before the first "?", separators turned and escapes decoded
  std::string rawPath;   // the path as sent, before the first "?", still escaped
  std::string query;     // raw text after the first "?"
  std::string urlHost;   // host of an absolute target, without its port
  std::string urlAuthority;  // everything between "//" and the path of an absolute target
  bool absolute = false;     // the target began with "http://" or "https://"
};

// Splits a request target as it stood in the request line. Every "\" becomes "/"; %XX
// becomes the byte XX, while an escape for 00 or one with a
// non-hexadecimal digit is dropped; "+" stays "+". An absolute target gives only its path.
DecodedTarget decodeTarget(std::string_view rawTarget);

}  // namespace pagewick::http

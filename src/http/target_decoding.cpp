#include "http/target_decoding.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/hex_digit.h"

namespace pagewick::http {
namespace {

std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // A broken escape is dropped whole; one cut short by the end drops what is left.
    if (i + 2 >= in.size()) break;
    const int hi = text::hexDigitValue(in[i + 1]);
    const int lo = text::hexDigitValue(in[i + 2]);
    if (hi >= 0 && lo >= 0 && (hi | lo) != 0) out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Every "\" of the raw target is a separator. In UTF-8 no byte of a multi-byte character
// is below 0x80, so a 0x5C byte is always a "\" of its own.
std::string backslashesToSlashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

DecodedTarget decodeTarget(std::string_view rawTarget) {
  DecodedTarget out;
  std::string_view target = rawTarget;

  for (std::string_view scheme : {"http://", "https://"}) {
    if (!text::startsWithNoCase(target, scheme)) continue;
    target.remove_prefix(scheme.size());
    const std::size_t authorityEnd = target.find_first_of("/?");
    std::string_view authority = target.substr(0, authorityEnd);
    out.absolute = true;
    out.urlAuthority = std::string(authority);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const bool bracketed = !authority.empty() && authority.front() == '[';
    const std::size_t portColon = bracketed ? authority.find("]:") : authority.rfind(':');
    out.urlHost = std::string(authority.substr(0, portColon == std::string_view::npos ? authority.size()
                                                                                     : portColon + (bracketed ? 1 : 0)));
    target = authorityEnd == std::string_view::npos ? std::string_view{} : target.substr(authorityEnd);
    break;
  }

  const std::size_t question = target.find('?');
  if (question != std::string_view::npos) out.query = std::string(target.substr(question + 1));
  out.rawPath = std::string(target.substr(0, question));
  out.document = percentDecode(backslashesToSlashes(target.substr(0, question)));
  return out;
}

}  // namespace pagewick::http

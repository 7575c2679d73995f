// PHP's output to the answer: the header block, the page's own headers and the Location
// rewrite. Whatever a page writes, nothing of it may split the answer's head, and the body
// after the blank line goes out byte for byte, unless the output is no answer at all (502).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gateway/php_answer.h"

namespace {
bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the request's Host, the rest what PHP wrote, fed in two pieces cut
  // where the first byte says.
  const std::size_t split = input.find('\n');
  const std::string_view host = split == std::string_view::npos ? std::string_view{} : input.substr(0, split);
  const std::string_view output = split == std::string_view::npos ? input : input.substr(split + 1);
  const std::size_t cut = output.empty() ? 0 : static_cast<unsigned char>(output[0]) % (output.size() + 1);

  pagewick::gateway::PhpAnswer answer;
  answer.feed(output.substr(0, cut));
  answer.feed(output.substr(cut));
  pagewick::http::Response response;
  answer.finish(host, response);

  if (response.status < 100 || response.status > 999) std::abort();
  if (hasLineBreak(response.location) || hasLineBreak(response.contentType) || hasLineBreak(response.reason)) std::abort();
  for (const auto& [name, value] : response.headers) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) std::abort();
  }
  // Output that is no answer (an interim status, a header block without end) gets the
  // server's own 502 and its line of text instead of the page's body.
  if (response.status == 502 && response.contentType == "text/plain; charset=utf-8") return 0;
  if (response.contentText.size() > output.size()) std::abort();
  // A body is the tail of what the page wrote, unchanged.
  if (!response.contentText.empty() && !output.ends_with(response.contentText)) std::abort();
  return 0;
}

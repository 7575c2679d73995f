// PHP output to the answer: line splitting and the header scan with its Location rewrite.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "request/output_lines.h"
#include "request/php_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the request's Host, the rest what PHP wrote.
  const std::size_t split = input.find('\n');
  const std::string_view host = split == std::string_view::npos ? std::string_view{} : input.substr(0, split);
  const std::string_view output = split == std::string_view::npos ? input : input.substr(split + 1);

  pagewick::request::OutputList lines = pagewick::request::splitLines(output);
  pagewick::http::Response response;
  pagewick::request::ApplyPhpOutput(lines, host, response);
  if (response.status != 200 && response.status != 302) std::abort();
  if (response.status == 200 && !response.location.empty()) std::abort();
  if (response.contentText.size() > 2 * output.size() + 2) std::abort();
  // Header values reach the answer's head: they must not carry a line break.
  if (response.location.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}

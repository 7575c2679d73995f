/*
 * Buffers bytes until an LF arrives, so a line cut across calls is delivered whole.
 */
#include "request/line_splitter.h"

namespace pagewick::request {

void LineSplitter::add(std::string_view bytes) {
  partial_.append(bytes);
  std::size_t start = 0;
  for (std::size_t lf; (lf = partial_.find('\n', start)) != std::string::npos; start = lf + 1) {
    deliver(std::string_view(partial_).substr(start, lf - start));
  }
  // After "a\nbc" start is 2: "bc" stays and waits for its LF.
  partial_.erase(0, start);
}

void LineSplitter::finish() {
  if (!partial_.empty()) deliver(partial_);
  partial_.clear();
}

void LineSplitter::deliver(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  onLine_(line);
}

}  // namespace pagewick::request

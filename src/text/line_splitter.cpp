#include "text/line_splitter.h"

#include <algorithm>

namespace pagewick::text {

void LineSplitter::add(std::string_view bytes) {
  // Only the new bytes are searched, so a long line costs no more than its length.
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    take(bytes.substr(0, lf));
    if (lf == std::string_view::npos) return;
    deliver();
    bytes.remove_prefix(lf + 1);
  }
}

void LineSplitter::finish() {
  if (!partial_.empty() || leftOut_ > 0) deliver();
}

void LineSplitter::take(std::string_view piece) {
  const std::size_t room = maxLineBytes_ - std::min(maxLineBytes_, partial_.size());
  const std::size_t kept = std::min(room, piece.size());
  partial_.append(piece.substr(0, kept));
  leftOut_ += piece.size() - kept;
}

void LineSplitter::deliver() {
  std::string_view line(partial_);
  if (leftOut_ == 0 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (leftOut_ > 0) {
    partial_ += " [" + std::to_string(leftOut_) + " more bytes left out]";
    line = partial_;
  }
  onLine_(line);
  partial_.clear();
  leftOut_ = 0;
}

}  // namespace pagewick::text

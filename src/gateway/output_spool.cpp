#include "gateway/output_spool.h"

#include <string>

namespace pagewick::gateway {

void OutputSpool::append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > maxBytes_) {
    throw SpoolError("A page's output passed " + std::to_string(maxBytes_) + " bytes");
  }
  if (!buffer_.append(bytes)) {
    if (buffer_.neverFits()) throw SpoolError("A page's output passed what one answer may hold on disk");
    if (buffer_.overBudget()) throw SpoolError("There is no room for a page's answer", true);
    throw SpoolError("Cannot spool a page's output to a temporary file");
  }
}

void OutputSpool::moveInto(http::Response& response) {
  if (buffer_.inFile()) {
    const auto size = static_cast<long long>(buffer_.size());
    response.contentText.clear();
    response.contentStream = buffer_.takeFile();
    if (!response.contentStream) throw SpoolError("Cannot read back a page's spooled output");
    response.contentStreamOffset = 0;
    response.contentStreamSize = size;
  } else {
    response.contentText = buffer_.takeMemory();
  }
  response.heldMemory = std::move(space_->memory);
  response.heldDisk = std::move(space_->disk);
}

}  // namespace pagewick::gateway

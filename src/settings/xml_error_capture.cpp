#include "settings/xml_error_capture.h"

#include <libxml/globals.h>

#include <algorithm>

namespace pagewick::settings {
namespace {

// libxml2 ends its messages with a line break and puts details on further lines.
std::string oneLine(const char* message) {
  std::string text = message != nullptr ? message : "";
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

XmlErrorCapture::XmlErrorCapture() noexcept
    : previousContext_(xmlStructuredErrorContext), previousHandler_(xmlStructuredError) {
  xmlSetStructuredErrorFunc(this, &XmlErrorCapture::record);
}

XmlErrorCapture::~XmlErrorCapture() { xmlSetStructuredErrorFunc(previousContext_, previousHandler_); }

void XmlErrorCapture::record(void* self, xmlErrorPtr error) {
  if (error == nullptr || error->level < XML_ERR_ERROR) return;
  try {
    static_cast<XmlErrorCapture*>(self)->reports_.push_back({error->level, oneLine(error->message), error->line});
  } catch (...) {
    // Out of memory inside a C callback: the report is lost, the parse still fails.
  }
}

std::optional<XmlErrorCapture::Cause> XmlErrorCapture::cause() const {
  if (reports_.empty()) return std::nullopt;
  auto first = std::find_if(reports_.begin(), reports_.end(), [](const Report& r) { return r.level == XML_ERR_FATAL; });
  if (first == reports_.end()) first = reports_.begin();
  const auto withLine = std::find_if(first, reports_.end(), [](const Report& r) { return r.line > 0; });
  return Cause{first->message, withLine != reports_.end() ? withLine->line : 0};
}

}  // namespace pagewick::settings

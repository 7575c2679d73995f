#pragma once
#include <libxml/xmlerror.h>

#include <optional>
#include <string>
#include <vector>

namespace pagewick::settings {

// While alive, takes every libxml2 report made on this thread (parser, encoding and I/O
// errors alike) instead of letting libxml2 print it to standard error, and restores the
// previous handler afterwards. libxml2 keeps the handler per thread, so parses on other
// threads are not affected.
class XmlErrorCapture {
 public:
  struct Cause {
    std::string reason;  // UTF-8, on one line
    int line = 0;        // 0 when no report named one
  };

  XmlErrorCapture() noexcept;
  ~XmlErrorCapture();
  XmlErrorCapture(const XmlErrorCapture&) = delete;
  XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

  // The first fatal report, else the first error, with the first line number known from
  // there on: an encoding failure is reported without a line, and the parser's report that
  // follows it names the line. Nothing when only warnings came.
  std::optional<Cause> cause() const;

 private:
  struct Report {
    xmlErrorLevel level;
    std::string message;
    int line;
  };
  static void record(void* self, xmlErrorPtr error);

  std::vector<Report> reports_;
  void* previousContext_;
  xmlStructuredErrorFunc previousHandler_;
};

}  // namespace pagewick::settings

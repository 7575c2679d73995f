#include "gateway/failure_page.h"

namespace pagewick::gateway {
namespace {

void appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string failurePage(std::string_view pageFile, std::string_view errorOutput) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>500 Internal Server Error</title>"
      "<style>body{font-family:sans-serif;margin:2em}pre{background:#f6f6f6;padding:1em;white-space:pre-wrap}</style>"
      "</head><body>\n<h1>500 Internal Server Error</h1>\n<p>The page <code>";
  appendEscaped(out, pageFile);
  out += "</code> failed. PHP said:</p>\n<pre>";
  appendEscaped(out, errorOutput);
  out +=
      "</pre>\n<p>Only a browser on this machine sees this; any other gets the plain 500. The log holds the same "
      "lines.</p>\n</body></html>\n";
  return out;
}

}  // namespace pagewick::gateway

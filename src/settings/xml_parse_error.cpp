#include "settings/xml_parse_error.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"
#include "text/encoding.h"

namespace pagewick::settings {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The encoding named in the XML declaration at the start of the file, empty when there is
// none. Only used to show a line of a broken file, so a rough reading is enough.
std::string_view declaredEncoding(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  if (!bytes.starts_with("<?xml")) return {};
  bytes = bytes.substr(0, bytes.find("?>"));
  std::size_t pos = bytes.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos = bytes.find_first_not_of(" \t\r\n", pos + 8);
  if (pos == std::string_view::npos || bytes[pos] != '=') return {};
  pos = bytes.find_first_not_of(" \t\r\n", pos + 1);
  if (pos == std::string_view::npos || (bytes[pos] != '"' && bytes[pos] != '\'')) return {};
  const std::size_t end = bytes.find(bytes[pos], pos + 1);
  if (end == std::string_view::npos) return {};
  return bytes.substr(pos + 1, end - pos - 1);
}

bool isShiftJisName(std::string_view name) {
  constexpr std::array<std::string_view, 8> names = {"SJIS",        "SHIFT_JIS", "SHIFT-JIS", "CP932",
                                                     "WINDOWS-31J", "MS_KANJI",  "X-SJIS",    "CSSHIFTJIS"};
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return text::equalsNoCase(n, name); });
}

std::string asciiOnly(std::string_view bytes) {
  std::string out(bytes);
  std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }, '?');
  return out;
}

std::string utf8OrAscii(std::string_view utf8) { return text::isValidUtf8(utf8) ? std::string(utf8) : asciiOnly(utf8); }

// A line of the file as UTF-8 text to show, decoded as the file's declaration says.
std::string toUtf8(std::string_view raw, std::string_view encoding) {
  if (encoding.empty() || text::equalsNoCase(encoding, "UTF-8") || text::equalsNoCase(encoding, "UTF8")) {
    return utf8OrAscii(raw);
  }
  if (isShiftJisName(encoding)) {
    try {
      return text::cp932ToUtf8(raw);
    } catch (const text::EncodingError&) {
    }
  }
  return asciiOnly(raw);
}

// Lines as the parser numbers them: only LF ends a line (CR LF is one break, a lone CR
// none). A CR left inside the line is shown as a blank.
std::string nthLine(std::string_view bytes, int line) {
  std::size_t start = 0;
  for (int current = 1; current < line; ++current) {
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  std::string text(bytes.substr(start, bytes.find('\n', start) - start));
  if (text.ends_with('\r')) text.pop_back();
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

std::string lineExcerpt(std::string_view fileBytes, int line, std::size_t maxChars) {
  if (line < 1) return {};
  std::string raw = nthLine(fileBytes, line);
  if (line == 1 && raw.starts_with(kUtf8Bom)) raw.erase(0, kUtf8Bom.size());
  return std::string(text::firstUtf8Characters(toUtf8(raw, declaredEncoding(fileBytes)), maxChars));
}

std::string describeParseFailure(std::string_view path, std::string_view fileBytes, std::string_view reason,
                                 int line) {
  std::string message = "Could not load \"" + std::string(path) + "\": " + utf8OrAscii(reason);
  if (line >= 1) {
    message += " (line " + std::to_string(line);
    const std::string excerpt = lineExcerpt(fileBytes, line, 40);
    if (!excerpt.empty()) message += ": \"" + excerpt + "\"";
    message += ")";
  }
  return message;
}

}  // namespace pagewick::settings

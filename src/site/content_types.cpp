#include "site/content_types.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

#include "text/ascii.h"

namespace pagewick::site {
namespace {

using TypeTable = std::unordered_map<std::string, std::string>;

TypeTable loadTable() {
  TypeTable table = {
      {"html", "text/html"},        {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},   {"json", "application/json"},
      {"txt", "text/plain"},        {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"}, {"webp", "image/webp"}, {"pdf", "application/pdf"},
      {"xml", "application/xml"},   {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
  };
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string type;
    std::string extension;
    fields >> type;
    while (fields >> extension) table[extension] = type;
  }
  return table;
}

}  // namespace

const std::string& contentTypeFor(std::string_view fileName) {
  static const TypeTable table = loadTable();
  static const std::string fallback = "text/html";
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return fallback;
  const auto found = table.find(text::toLowerAscii(fileName.substr(dot + 1)));
  return found == table.end() ? fallback : found->second;
}

}  // namespace pagewick::site

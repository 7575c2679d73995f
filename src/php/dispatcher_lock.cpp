#include "php/dispatcher_lock.h"

#include <set>
#include <system_error>

namespace pagewick::php {
namespace {

// A double-quoted .ini string: PHP's scanner takes \" \\ and \$ as the characters
// themselves, and would otherwise read ${NAME} as an environment variable.
std::optional<std::string> quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    if (c == '"' || c == '\\' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

// PHP matches a section against the script's folders without their final "/".
std::string withoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> lockedPrependIni(const std::filesystem::path& dispatcher,
                                            const std::filesystem::path& documentRoot) {
  const auto value = quoted(dispatcher.string());
  if (!value) return std::nullopt;
  std::set<std::string> folders{withoutFinalSlash(std::filesystem::absolute(documentRoot).lexically_normal().string())};
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(documentRoot, ec);
  if (!ec) folders.insert(withoutFinalSlash(canonical.string()));
  std::string ini = "; Written by Pagewick: its dispatcher runs before every page below the document root.\n";
  for (const std::string& folder : folders) {
    // "/" alone is never matched: PHP looks at each folder below it.
    if (folder == "/") return std::nullopt;
    const auto section = quoted(folder);
    if (!section) return std::nullopt;
    ini += "[PATH=" + *section + "]\nauto_prepend_file=" + *value + "\n";
  }
  return ini;
}

}  // namespace pagewick::php

#include "request/path_mapping.h"

#include <boost/regex.hpp>
#include <cstdlib>
#include <memory>
#include <vector>

#include "text/cp932.h"

namespace pagewick::request {
namespace {

const boost::regex& separator() {
  static const boost::regex pattern("/", boost::regex::perl);
  return pattern;
}

bool hasParentSegment(std::string_view text) {
  bool found = false;
  text::forEachBackslashSegment(text, [&](std::string_view segment) { found = found || segment == ".."; });
  return found;
}

std::optional<std::string> realPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return {};
  return std::string(resolved.get());
}

}  // namespace

std::optional<MappedPath> mapDocument(std::string_view document, std::string_view docRoot) {
  if (document.size() <= 1) return {};
  const std::string_view rest = document.substr(1);

  std::vector<std::string> tokens;
  for (boost::cregex_token_iterator it(rest.data(), rest.data() + rest.size(), separator(), -1), end; it != end; ++it) {
    tokens.emplace_back(it->first, it->second);
  }
  if (tokens.empty()) return {};

  MappedPath mapped;
  mapped.fileName = std::move(tokens.back());
  tokens.pop_back();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) mapped.directoryText += '\\';
    mapped.directoryText += tokens[i];
  }
  mapped.filePath.reserve(docRoot.size() + mapped.directoryText.size() + 1 + mapped.fileName.size());
  mapped.filePath.append(docRoot).append(mapped.directoryText).append("\\").append(mapped.fileName);
  mapped.php = text::containsNoCase(mapped.fileName, ".php");
  return mapped;
}

std::string osPath(std::string_view filePath) { return text::backslashesToSlashes(filePath); }

std::optional<std::string> resolveRoot(std::string_view docRoot) { return realPath(osPath(docRoot)); }

std::optional<std::string> resolveBelowRoot(const MappedPath& mapped, std::string_view docRoot) {
  const auto root = resolveRoot(docRoot);
  if (!root) return {};
  return resolveBelowResolvedRoot(mapped, *root);
}

std::optional<std::string> resolveBelowResolvedRoot(const MappedPath& mapped, const std::string& root) {
  if (hasParentSegment(mapped.directoryText) || hasParentSegment(mapped.fileName)) return {};
  const auto file = realPath(osPath(mapped.filePath));
  if (!file) return {};
  const bool below = file->size() > root.size() && file->compare(0, root.size(), root) == 0 &&
                     ((*file)[root.size()] == '/' || root.back() == '/');
  if (!below) return {};
  return file;
}

}  // namespace pagewick::request

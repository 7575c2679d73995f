#include "site/path_mapping.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pagewick::site {
namespace {

bool hasParentSegment(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("\\/", start), text.size());
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool climbsOutOfRoot(std::string_view document) {
  // The path below the root is the document less its first byte, whatever that byte is.
  return hasParentSegment(document) || (!document.empty() && hasParentSegment(document.substr(1)));
}

namespace {

bool hasHiddenPiece(std::string_view path) {
  std::size_t start = 0;
  for (int index = 0; start <= path.size(); ++index) {
    const std::size_t end = std::min(path.find_first_of("\\/", start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece.starts_with('.') && piece != "." && !(index == 0 && piece == ".well-known")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool namesHiddenFile(std::string_view document) {
  if (document.empty()) return false;
  // Pieces after the first byte are what the mapping looks up; a document that does not
  // begin with "/" is also looked at whole.
  return hasHiddenPiece(document.substr(1)) || (document.front() != '/' && hasHiddenPiece(document));
}

std::string folderLocation(std::string_view rawPath) {
  std::string out;
  out.reserve(rawPath.size() + 2);
  for (const char c : rawPath) {
    const char byte = c == '\\' ? '/' : c;
    if (byte == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(byte);
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out.push_back('/');
  return out;
}

std::string absoluteFolder(std::string_view folder) {
  if (folder.empty() || folder.front() == '/') return std::string(folder);
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::string(folder);
  std::string out(cwd.get());
  if (out.back() != '/') out += '/';
  return out.append(folder);
}

std::string documentFolder(std::string_view root) {
  std::string folder = absoluteFolder(root);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace pagewick::site

/*
 * Turns a request path into a folder, a file name and a full path joined with backslashes, which
 * osPath changes to slashes for the system. Mapping does not reject ".." pieces; climbsOutOfRoot
 * finds them in the result, so it has to be asked before the path is used.
 */
#include "request/path_mapping.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "text/ascii.h"

namespace pagewick::request {
namespace {

// The pieces between the separators. Empty pieces count, except after a final separator
// and in an empty text, which give none.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // "a//b/" gives "a", "" and "b".
      if (start < text.size()) pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool hasParentSegment(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further separator the piece runs to the end of the text; start then passes the
    // size and the loop ends.
    const std::size_t end = std::min(text.find_first_of("\\/", start), text.size());
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<MappedPath> mapDocument(std::string_view document, std::string_view docRoot) {
  if (document.size() <= 1) return {};
  std::vector<std::string_view> tokens = split(document.substr(1), '/');
  if (tokens.empty()) return {};

  MappedPath mapped;
  // A final slash adds no piece, so "/a/b/" gives file name "b" in folder "a".
  mapped.fileName = std::string(tokens.back());
  tokens.pop_back();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) mapped.directoryText += '\\';
    mapped.directoryText += tokens[i];
  }
  mapped.filePath.reserve(docRoot.size() + mapped.directoryText.size() + 1 + mapped.fileName.size());
  // The root is joined as it stands: "/srv/" and "/a/b/c.php" give "/srv/a\b\c.php".
  mapped.filePath.append(docRoot).append(mapped.directoryText).append("\\").append(mapped.fileName);
  mapped.php = text::containsNoCase(mapped.fileName, ".php");
  return mapped;
}

std::string osPath(std::string_view filePath) {
  std::string out(filePath);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool climbsOutOfRoot(const MappedPath& mapped) {
  // The file name counts too: "/a/.." has its ".." there, and a name may itself contain
  // backslashes.
  return hasParentSegment(mapped.directoryText) || hasParentSegment(mapped.fileName);
}

std::string absoluteFolder(std::string_view folder) {
  if (folder.empty() || folder.front() == '/') return std::string(folder);
  // Given no buffer, getcwd allocates one with malloc, hence free as the deleter.
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::string(folder);
  std::string out(cwd.get());
  // In the folder "/" the slash is already there: "www" becomes "/www".
  if (out.back() != '/') out += '/';
  return out.append(folder);
}

}  // namespace pagewick::request

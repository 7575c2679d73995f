// The path mapping: whatever the Document, a path that is opened never climbs out of the
// root, and a last piece that names ".php" in any letter case always runs as a page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "request/path_mapping.h"
#include "text/ascii.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string root = "/srv/root/";
  const std::string document(reinterpret_cast<const char*>(data), size);
  const auto mapped = pagewick::request::mapDocument(document, root);
  if (!mapped) return 0;

  // The file name is the last piece after the first byte, a final "/" aside.
  std::string rest = document.substr(1);
  if (rest.ends_with('/')) rest.pop_back();
  const std::string lastPiece = rest.substr(rest.rfind('/') == std::string::npos ? 0 : rest.rfind('/') + 1);
  if (mapped->fileName != lastPiece) std::abort();
  if (pagewick::text::containsNoCase(lastPiece, ".php") != mapped->php) std::abort();

  if (pagewick::request::climbsOutOfRoot(*mapped)) return 0;
  const std::string path = pagewick::request::osPath(mapped->filePath);
  if (path.compare(0, root.size(), root) != 0) std::abort();
  // No piece of what is opened below the root may be "..".
  const std::string below = "/" + path.substr(root.size()) + "/";
  if (below.find("/../") != std::string::npos) std::abort();
  return 0;
}

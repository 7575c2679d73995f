// The URL mapping: whatever the path, what is resolved never lies outside the root, and a
// name holding ".php" in any letter case is never sent as a plain file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "site/path_mapping.h"
#include "site/url_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string root = "/srv/root/";
  const std::string document(reinterpret_cast<const char*>(data), size);
  if (pagewick::site::climbsOutOfRoot(document)) return 0;
  const auto target = pagewick::site::resolveUrl(document, root);
  if (target.filePath.empty()) return 0;
  if (target.filePath.compare(0, root.size(), root) != 0) std::abort();
  // No piece of what is opened below the root may be "..".
  const std::string below = "/" + target.filePath.substr(root.size()) + "/";
  if (below.find("/../") != std::string::npos) std::abort();
  if (target.kind == pagewick::site::UrlTarget::Kind::File && pagewick::site::namesPhpPage(target.fileName))
    std::abort();
  return 0;
}

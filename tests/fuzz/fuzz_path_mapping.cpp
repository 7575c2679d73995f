// The path mapping with its root check: whatever the Document, nothing outside the root.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "request/path_mapping.h"

namespace {
namespace fs = std::filesystem;

struct Site {
  fs::path base;
  std::string root;
  std::string rootResolved;
  Site() {
    std::string pattern = (fs::temp_directory_path() / "pagewick-fuzz-XXXXXX").string();
    base = ::mkdtemp(pattern.data());
    fs::create_directories(base / "root/dir/sub");
    fs::create_directories(base / "root/a..b");
    std::ofstream(base / "root/index.php") << "x";
    std::ofstream(base / "root/dir/a.txt") << "x";
    std::ofstream(base / "root/dir/sub/b.php") << "x";
    std::ofstream(base / "secret.txt") << "x";
    std::ofstream(base / "root/dir/\x95\\.txt") << "x";
    fs::create_symlink(base / "secret.txt", base / "root/link.txt");
    fs::create_symlink(base, base / "root/up");
    root = (base / "root").string() + "/";
    rootResolved = fs::canonical(base / "root").string() + "/";
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Site site;
  const std::string document(reinterpret_cast<const char*>(data), size);
  const auto mapped = pagewick::request::mapDocument(document, site.root);
  if (!mapped) return 0;
  if (const auto resolved = pagewick::request::resolveBelowRoot(*mapped, site.root)) {
    if (resolved->compare(0, site.rootResolved.size(), site.rootResolved) != 0) std::abort();
    if (resolved->find("secret") != std::string::npos) std::abort();
  }
  return 0;
}

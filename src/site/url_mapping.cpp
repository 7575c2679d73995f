#include "site/url_mapping.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "text/ascii.h"

namespace pagewick::site {
namespace {

// The pieces between the separators. Empty pieces count, except after a final separator
// and in an empty text, which give none.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

enum class Found { Nothing, File, Folder, Other };

Found look(const std::string& path, int* error = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = errno;
    return Found::Nothing;
  }
  if (S_ISREG(st.st_mode)) return Found::File;
  if (S_ISDIR(st.st_mode)) return Found::Folder;
  return Found::Other;
}

class Pieces {
 public:
  Pieces(std::string_view document, std::string_view docRoot)
      : docRoot_(docRoot), pieces_(split(document.empty() ? document : document.substr(1))) {}

  std::size_t size() const noexcept { return pieces_.size(); }
  std::string_view name(std::size_t count) const { return pieces_[count - 1]; }

  // The first `count` pieces below the root: DocRoot, the folders joined with "/", "/" and
  // the last piece, the form in which the log shows a page; the root itself for none.
  std::string path(std::size_t count) const {
    std::string out(docRoot_);
    if (count == 0) return out;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      if (i > 0) out += '/';
      out += pieces_[i];
    }
    out += '/';
    out += pieces_[count - 1];
    return out;
  }

  // The file `name` in the folder of the first `count` pieces, in the same form.
  std::string childPath(std::size_t count, std::string_view name) const {
    std::string out(docRoot_);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += '/';
      out += pieces_[i];
    }
    return out.append("/").append(name);
  }

  // The same pieces as a URL path, without a final "/": "" for none.
  std::string urlPath(std::size_t count) const {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out.append("/").append(pieces_[i]);
    return out;
  }

 private:
  std::string_view docRoot_;
  std::vector<std::string_view> pieces_;
};

UrlTarget page(std::string filePath, std::string_view fileName, std::string scriptName, std::string_view pathInfo) {
  UrlTarget target;
  target.kind = UrlTarget::Kind::Page;
  target.filePath = std::move(filePath);
  target.fileName = std::string(fileName);
  target.scriptName = std::move(scriptName);
  target.pathInfo = std::string(pathInfo);
  return target;
}

// The folder of the first `count` pieces, named with its final "/": its index page.
UrlTarget folderIndex(const Pieces& pieces, std::size_t count, std::string_view urlFolder) {
  std::string index = pieces.childPath(count, "index.php");
  if (look(index) == Found::File) return page(std::move(index), "index.php", std::string(urlFolder) + "index.php", "");
  UrlTarget target;
  if (look(pieces.childPath(count, "index.html")) == Found::File) {
    target.kind = UrlTarget::Kind::File;
    target.filePath = pieces.childPath(count, "index.html");
    target.fileName = "index.html";
    return target;
  }
  target.error = ENOENT;
  return target;
}

}  // namespace

bool namesPhpPage(std::string_view fileName) { return text::containsNoCase(fileName, ".php"); }

UrlTarget resolveUrl(std::string_view document, std::string_view docRoot) {
  const Pieces pieces(document, docRoot);
  const std::size_t count = pieces.size();
  const bool endsWithSeparator = document.empty() || document.back() == '/';

  UrlTarget missing;
  missing.kind = UrlTarget::Kind::Missing;
  if (count > 0) {
    missing.filePath = pieces.path(count);
    missing.fileName = std::string(pieces.name(count));
  }

  switch (look(pieces.path(count), &missing.error)) {
    case Found::File:
    case Found::Other: {
      if (count == 0) break;
      UrlTarget target;
      target.filePath = missing.filePath;
      target.fileName = missing.fileName;
      if (namesPhpPage(target.fileName)) {
        return page(std::move(target.filePath), target.fileName, pieces.urlPath(count), endsWithSeparator ? "/" : "");
      }
      target.kind = UrlTarget::Kind::File;  // what is no regular file is refused when opened
      return target;
    }
    case Found::Folder:
      if (!endsWithSeparator) {
        UrlTarget target;
        target.kind = UrlTarget::Kind::FolderRedirect;
        return target;
      }
      return folderIndex(pieces, count, count == 0 ? "/" : pieces.urlPath(count) + "/");
    case Found::Nothing:
      if (missing.error != ENOENT && missing.error != ENOTDIR) return missing;
      break;
  }

  // Nothing there: the deepest leading part that exists decides.
  std::size_t existing = count;
  while (existing > 0) {
    --existing;
    const Found found = look(pieces.path(existing));
    if (found == Found::Nothing) continue;
    if (found == Found::File && existing > 0 && namesPhpPage(pieces.name(existing))) {
      const std::string scriptName = pieces.urlPath(existing);
      return page(pieces.path(existing), pieces.name(existing), scriptName, document.substr(scriptName.size()));
    }
    if (found != Found::Folder) return missing;
    break;
  }
  // A readable URL: no "." in its last piece, and an index.php on the way up.
  if (count == 0 || pieces.name(count).find('.') != std::string_view::npos) return missing;
  for (std::size_t up = existing + 1; up-- > 0;) {
    std::string index = pieces.childPath(up, "index.php");
    if (look(index) == Found::File) {
      const std::string folder = pieces.urlPath(up);
      return page(std::move(index), "index.php", folder + "/index.php", document.substr(folder.size()));
    }
  }
  return missing;
}

}  // namespace pagewick::site

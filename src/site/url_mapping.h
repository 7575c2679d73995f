#pragma once
// What a request's path names below the document root, as the file system has it now:
// a file, a page (with the rest of the path after it), a folder to be named with its final
// "/", or nothing.
#include <string>
#include <string_view>

namespace pagewick::site {

struct UrlTarget {
  enum class Kind {
    File,          // a file to send as it is
    Page,          // a PHP page to run
    FolderRedirect,  // a folder named without its final "/"
    Missing,       // nothing there: 404, or 500 when `error` is no "not found"
  };
  Kind kind = Kind::Missing;
  // The file or page: DocRoot, the folders between "/" and the name, as the log shows it.
  // For Missing, the file the whole path would have named.
  std::string filePath;
  std::string fileName;    // its last piece, whose extension gives the content type
  std::string scriptName;  // for Page: the page's own path in the URL
  std::string pathInfo;    // for Page: the rest of the request's path after it; may be empty
  int error = 0;           // for Missing: errno of the look-up
};

// Whether a file name makes a PHP page: it contains ".php", in any letter case.
bool namesPhpPage(std::string_view fileName);

// Resolves `document` (the decoded path, beginning with "/") below `docRoot` (ending with
// "/"), as any PHP server does:
// - a file is itself, a page when its name contains ".php";
// - a folder serves its index.php, else its index.html, and is redirected when named without
//   its final "/";
// - a path whose leading part is a page runs that page with the rest as its path info;
// - a path that names nothing and whose last piece has no "." runs the nearest index.php
//   going up from the deepest folder it names, the rest as path info, as `php -S` does.
// The caller has refused paths that climb out of the root; nothing here goes above it.
UrlTarget resolveUrl(std::string_view document, std::string_view docRoot);

}  // namespace pagewick::site

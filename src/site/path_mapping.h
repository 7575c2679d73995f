#pragma once
#include <string>
#include <string_view>

namespace pagewick::site {

// Whether a piece of the decoded request path, split at "/" or "\\", is "..": such a path
// could climb out of the document root and is never opened or run. Links placed inside the
// root are the owner's choice and are followed.
bool climbsOutOfRoot(std::string_view document);

// Whether the path names a hidden file or folder: a piece that begins with "." (".env",
// ".git", ".htpasswd"), except ".well-known" at the top, whose files are meant to be read.
// Such names hold a project's secrets and history, and the server listens on every address.
// Looks at the document as climbsOutOfRoot does, with and without its first byte.
bool namesHiddenFile(std::string_view document);

// The path a folder is redirected to, "/" at its end: every backslash a "/" and repeated
// "/" made one, so that no spelling of the request ("//host", "/\\host") becomes a
// Location a browser reads as another host.
std::string folderLocation(std::string_view rawPath);

// A document root given relative to the working folder (where settings.xml lives), made
// absolute; an absolute one, or an empty one, stays as it is. Links are not resolved, so a
// root that is a link re-pointed while serving is followed at once.
std::string absoluteFolder(std::string_view folder);

// The document root as served: made absolute as above, and always a folder. A root written
// without its final "/" is the same folder, never a prefix of its siblings' names.
std::string documentFolder(std::string_view root);

}  // namespace pagewick::site

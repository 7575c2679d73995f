#pragma once
#include <string>
#include <string_view>

namespace pagewick::request {

// Whether a piece of the decoded request path, split at "/" or "\\", is "..": such a path
// could climb out of the document root and is never opened or run. Links placed inside the
// root are the owner's choice and are followed.
bool climbsOutOfRoot(std::string_view document);

// A document root given relative to the working folder (where settings.xml lives), made
// absolute; an absolute one, or an empty one, stays as it is. Links are not resolved, so a
// root that is a link re-pointed while serving is followed at once.
std::string absoluteFolder(std::string_view folder);

// The document root as served: made absolute as above, and always a folder. A root written
// without its final "/" is the same folder, never a prefix of its siblings' names.
std::string documentFolder(std::string_view root);

}  // namespace pagewick::request
